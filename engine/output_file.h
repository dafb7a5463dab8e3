// How a run puts its output in place: it writes a new file in the output's own folder and
// renames it over the output only once that file is complete and on disk, so that an existing
// output stays what it was after any failure and a reader never sees a torn file. Internal to
// the engine: only run.cpp includes it.
#pragma once

#include <string>

#include "wave.h"

// The file that writing to path reaches: path with the symbolic links of its last component
// followed (a dangling link gives the path its target would have). Reports
// "fopen <name>: <system error text>" for a loop of links.
std::string vocode_output_final_path(const char *path, const char *name);

// True when path leads through a link to an open descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): the file behind it is the caller's, so it is written directly, as a device.
bool vocode_output_names_a_descriptor(const char *path);

// A run's temporary output: its path, and the slot that shows it to vocode_remove_pending_output
// (-1: none, when as many runs as there are slots hold one already or the path is longer than a
// slot; the run goes on, but a signal leaves that file behind).
struct VocoderTemporary {
    std::string path;
    int slot = -1;
};

// Creates an empty file of a unique name beside final_path, with final_path's permission bits
// (and owner, where allowed) when that file exists and the usual result of the process's umask
// otherwise, and returns it, claiming a slot. Refuses an existing final_path that this process
// may not write, as opening it would. Failures are reported as "fopen <name>: <system error
// text>".
VocoderTemporary vocode_output_create_temporary(const std::string &final_path, const char *name);

// Flushes the complete temporary file to disk, renames it over final_path (releasing its slot)
// and flushes the folder. Reports "wave_write: write error: %s" when the data cannot be flushed
// and "vocode_run <name>: cannot save the output: <system error text>" when the file cannot be
// put in place (its folder was removed, say).
void vocode_output_replace(VocoderTemporary &temporary, const std::string &final_path,
                           const char *name);

// Starts writing what the output file holds so far to disk, without waiting for it, so that the
// flush of vocode_output_replace finds little left to write. Nothing for a handle without a file (a
// stream) or one the system cannot write back (a device, a pipe); reports nothing.
void vocode_output_write_back(const WaveFile *handle);

// Removes the temporary file and releases its slot; reports nothing.
void vocode_output_remove_temporary(VocoderTemporary &temporary);
