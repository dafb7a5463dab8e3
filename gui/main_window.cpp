#include "main_window.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QSysInfo>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

const char ABOUT_TEXT[] =
    "Kelmira Vocoder 1.3 by the Sorvenda developers\n"
    "Contact: the Sorvenda developers\n"
    "\n"
    "Sorvenda 0.1 by the Sorvenda developers\n"
    "Contact: the Sorvenda developers\n"
    "\n"
    "Read the supplied documentation for more information about this program.";

const char QUIT_REFUSAL[] = "You must close the ASL-requester before you can quit the program!";

const FileRowText FILE_ROWS[3] = {
    {"Modulator File :", "Select a Modulator File...", PathKind::Input},
    {"Carrier File :", "Select a Carrier File...", PathKind::Input},
    {"Output File :", "Select a Output File...", PathKind::Output},
};

const char SOUND_FILES_FILTER[] = "Sound files (*.wav *.wave *.aif *.aiff *.aifc)";
const char ALL_FILES_FILTER[] = "All files (*)";

ObjectCheck build_object_check = nullptr;

namespace {

constexpr int PATH_MAX_LENGTH = 256;

// Every object of the window is made through here, so that one failing object fails the tree.
template <typename T, typename... Args> T *make(Args &&...args) {
    if (build_object_check != nullptr && !build_object_check()) {
        throw std::bad_alloc();
    }
    return new T(std::forward<Args>(args)...);
}

// A label that sits beside a framed gadget: right-aligned, centred vertically.
QLabel *make_label(const QString &text, QWidget *parent) {
    auto *label = make<QLabel>(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The path fields hand the engine the bytes of the file system's encoding.
std::string path_bytes(const PathPopup *popup) {
    return QFile::encodeName(popup->contents()).toStdString();
}

// The path of a file: URL on this machine, percent-decoded. A URL that names another host, or
// another scheme, has none.
std::optional<QString> local_path(const QUrl &url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        return std::nullopt;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// Replaces the field's text as typing would, so that Undo brings the old text back.
void put_path(QLineEdit *field, const QString &path) {
    field->selectAll();
    field->insert(path);
}

// True when a drop names files rather than carrying text.
bool names_files(const QMimeData *mime) {
    return !dropped_urls(mime).isEmpty();
}

// A path field that takes one dropped local file as its whole text, when its pop-up accepts the
// file; plain text is dropped as into any line edit. Drags of several files are left to the
// window.
class PathField : public QLineEdit {
public:
    explicit PathField(PathPopup *popup) : QLineEdit(popup), popup_(popup) {}

protected:
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (!names_files(event->mimeData())) {
            QLineEdit::dragEnterEvent(event);
        } else if (!takes(event) || !accept_as_copy(event)) {
            event->ignore();
        }
    }

    void dragMoveEvent(QDragMoveEvent *event) override {
        if (!names_files(event->mimeData())) {
            QLineEdit::dragMoveEvent(event);
        } else if (!takes(event) || !accept_as_copy(event)) {
            event->ignore();
        }
    }

    void dropEvent(QDropEvent *event) override {
        if (!names_files(event->mimeData())) {
            QLineEdit::dropEvent(event);
            return;
        }
        if (!takes(event) || !accept_as_copy(event)) {
            event->ignore();
            return;
        }
        put_path(this, dropped_paths(event->mimeData(), maxLength()).front());
    }

private:
    bool takes(const QDropEvent *event) const {
        const QStringList paths = dropped_paths(event->mimeData(), maxLength());
        return paths.size() == 1 && popup_->acceptsFile(paths.front());
    }

    PathPopup *popup_;
};

// The folder a file dialog opens in for path, or empty when that folder does not exist.
QString folder_of(const QString &path) {
    if (path.isEmpty()) {
        return {};
    }
    QDir folder = QFileInfo(path).absoluteDir();
    return folder.exists() ? folder.absolutePath() : QString();
}

// The focus, taken back at the end of a command that disabled the focused widget meanwhile.
class KeepFocus {
public:
    KeepFocus() : widget_(QApplication::focusWidget()) {}
    ~KeepFocus() {
        if (widget_ != nullptr && widget_->isEnabled() && widget_->isVisible()) {
            widget_->setFocus(Qt::OtherFocusReason);
        }
    }
    KeepFocus(const KeepFocus &) = delete;
    KeepFocus &operator=(const KeepFocus &) = delete;

private:
    QPointer<QWidget> widget_;
};

// The mouse pointer shows that the window is busy while this lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

QString output_suffix(const QString &modulator_path) {
    const QString suffix = QFileInfo(modulator_path).suffix();
    const QString lower = suffix.toLower();
    if (lower == QLatin1String("aifc")) {
        return suffix == suffix.toUpper() ? QStringLiteral("AIFF") : QStringLiteral("aiff");
    }
    for (const char *known : {"wav", "wave", "aif", "aiff"}) {
        if (lower == QLatin1String(known)) {
            return suffix;
        }
    }
    return {};
}

bool accept_as_copy(QDropEvent *event) {
    for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if ((event->possibleActions() & action) != 0) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    event->ignore();
    return false;
}

QList<QUrl> dropped_urls(const QMimeData *mime) {
    if (mime == nullptr) {
        return {};
    }
    if (mime->hasUrls()) {
        return mime->urls();
    }
    QList<QUrl> urls;
    for (const QString &line : mime->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString text = line.trimmed();
        if (!text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            return {};
        }
        urls << QUrl(text);
    }
    return urls;
}

QStringList dropped_paths(const QMimeData *mime, int max_length) {
    QStringList paths;
    const QList<QUrl> urls = dropped_urls(mime);
    if (urls.isEmpty()) {
        return paths;
    }
    for (const QUrl &url : urls) {
        std::optional<QString> path = local_path(url);
        if (!path || path->size() > max_length || QFileInfo(*path).isDir()) {
            return {};
        }
        paths << *path;
    }
    return paths;
}

void apply_identity() {
    QCoreApplication::setApplicationName(QString::fromLatin1(APP_TITLE));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(APP_AUTHOR));
    QGuiApplication::setDesktopFileName(QStringLiteral("sorvenda"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/sorvenda.png")));
    qApp->setProperty("version", QString::fromLatin1(APP_VERSION));
    qApp->setProperty("copyright", QString::fromLatin1(APP_COPYRIGHT));
    qApp->setProperty("author", QString::fromLatin1(APP_AUTHOR));
    qApp->setProperty("description", QString::fromLatin1(APP_DESCRIPTION));
    qApp->setProperty("base", QString::fromLatin1(APP_BASE));
}

PathPopup::PathPopup(const QString &requester_title, PathKind kind, QString &last_pick,
                     QWidget *parent)
    : QWidget(parent), title_(requester_title), kind_(kind),
      last_pick_(last_pick), filters_{QString::fromLatin1(SOUND_FILES_FILTER),
                                      QString::fromLatin1(ALL_FILES_FILTER)},
      field_(make<PathField>(this)), button_(make<QToolButton>(this)) {
    field_->setMaxLength(PATH_MAX_LENGTH);
    field_->setMinimumWidth(field_->fontMetrics().averageCharWidth() * 36);
    button_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    button_->setToolTip(title_);
    button_->setFocusPolicy(Qt::TabFocus);

    auto *layout = make<QHBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(field_, 1);
    layout->addWidget(button_);

    QObject::connect(button_, &QToolButton::clicked, this, [this] { openRequester(); });
}

QString PathPopup::contents() const {
    return field_->text();
}

void PathPopup::setContents(const QString &text) {
    field_->setText(text);
}

bool PathPopup::requesterActive() const {
    return dialog_ != nullptr && dialog_->isVisible();
}

void PathPopup::setDefaultSuffix(const QString &suffix) {
    default_suffix_ = suffix;
    if (dialog_ != nullptr) {
        dialog_->setDefaultSuffix(suffix);
    }
}

void PathPopup::setNameFilters(const QStringList &filters) {
    filters_ = filters;
    if (dialog_ != nullptr) {
        dialog_->setNameFilters(filters_);
    }
}

void PathPopup::setAcceptsFile(std::function<bool(const QString &)> accepts) {
    accepts_ = std::move(accepts);
}

bool PathPopup::acceptsFile(const QString &path) const {
    return !accepts_ || accepts_(path);
}

// Inputs are picked among existing files; the output is saved, with a question before an
// existing file is replaced.
void PathPopup::openRequester() {
    if (dialog_ == nullptr) {
        dialog_ = new QFileDialog(window(), title_);
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
        dialog_->setNameFilters(filters_);
        if (kind_ == PathKind::Output) {
            dialog_->setAcceptMode(QFileDialog::AcceptSave);
            dialog_->setFileMode(QFileDialog::AnyFile);
            dialog_->setDefaultSuffix(default_suffix_);
        } else {
            dialog_->setAcceptMode(QFileDialog::AcceptOpen);
            dialog_->setFileMode(QFileDialog::ExistingFile);
        }
        dialog_->setModal(false);
        QObject::connect(dialog_, &QFileDialog::fileSelected, field_, [this](const QString &file) {
            last_pick_ = file; // first, for whoever follows the field's changes
            field_->setText(file);
        });
    }
    if (!dialog_->isVisible()) {
        QString folder = folder_of(contents());
        if (folder.isEmpty()) {
            folder = folder_of(last_pick_);
        }
        if (!folder.isEmpty()) {
            dialog_->setDirectory(folder);
        }
        dialog_->selectFile(contents().isEmpty() ? QString() : QFileInfo(contents()).fileName());
        dialog_->show();
    }
    dialog_->raise();
    dialog_->activateWindow();
}

ValueSlider::ValueSlider(int minimum, int maximum, int value, QWidget *parent)
    : QWidget(parent), slider_(make<QSlider>(Qt::Horizontal, this)), value_(make<QLabel>(this)) {
    slider_->setRange(minimum, maximum);
    slider_->setValue(value);
    slider_->setMinimumWidth(200);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One width for every slider's number, so that the sliders line up.
    value_->setFixedWidth(value_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 6);
    value_->setNum(value);

    auto *layout = make<QHBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider_, 1);
    layout->addWidget(value_);

    QObject::connect(slider_, &QSlider::valueChanged, value_, qOverload<int>(&QLabel::setNum));
}

int ValueSlider::value() const {
    return slider_->value();
}

void ValueSlider::setValue(int value) {
    slider_->setValue(value);
}

MainWindow::MainWindow(ReturnIdQueue &queue, Requester requester)
    : queue_(queue), requester_(std::move(requester)) {
    createUi();
    connectUi();
    updateButtonStates();
}

MainWindow *MainWindow::create(ReturnIdQueue &queue, Requester requester) {
    try {
        return new MainWindow(queue, std::move(requester));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void MainWindow::createUi() {
    setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    setObjectName(QStringLiteral("MAIN"));
    setProperty("window_id", WINDOW_ID);
    setProperty("screen_title", QString::fromLatin1(SCREEN_TITLE));

    const GuiSettings defaults;

    // File grid: label, path pop-up, Play, one row per file.
    // Layouts without a parent are held here until a parent layout takes them, so that a failure
    // on the way leaves nothing behind.
    std::unique_ptr<QGridLayout> file_grid(make<QGridLayout>());
    PathPopup **popups[] = {&pop_modulator, &pop_carrier, &pop_output};
    QPushButton **plays[] = {&play_modulator, &play_carrier, &play_output};
    for (int row = 0; row < 3; ++row) {
        const FileRowText &file = FILE_ROWS[row];
        file_grid->addWidget(make_label(QString::fromLatin1(file.label), this), row, 0);
        *popups[row] =
            make<PathPopup>(QString::fromLatin1(file.title), file.kind, last_pick_, this);
        file_grid->addWidget(*popups[row], row, 1);
        *plays[row] = make<QPushButton>(QStringLiteral("Play"), this);
        (*plays[row])->setDisabled(true);
        file_grid->addWidget(*plays[row], row, 2);
    }
    file_grid->setColumnStretch(1, 1);

    // Parameter grid: label, slider, unit, then Restore Defaults, Normalize and its check mark.
    auto *parameters = make<QGroupBox>(QStringLiteral("Parameters"), this);
    auto *parameter_grid = make<QGridLayout>(parameters);
    struct SliderRow {
        const char *label;
        int minimum;
        int maximum;
        int value;
        const char *unit;
        ValueSlider **slider;
    };
    const SliderRow slider_rows[] = {
        {"Window Length :", 1, 500, static_cast<int>(defaults.window_ms), "ms",
         &slider_window_length},
        {"Window Overlap :", 0, 50, static_cast<int>(defaults.overlap_percent), "%",
         &slider_overlap},
        {"Band Count :", 1, 64, static_cast<int>(defaults.band_count), "", &slider_band_count},
        {"Output Volume :", 0, 200, percent_from_volume(defaults.volume), "%", &slider_volume},
    };
    int row = 0;
    for (const SliderRow &slider : slider_rows) {
        parameter_grid->addWidget(make_label(QString::fromLatin1(slider.label), this), row, 0);
        *slider.slider = make<ValueSlider>(slider.minimum, slider.maximum, slider.value, this);
        parameter_grid->addWidget(*slider.slider, row, 1);
        auto *unit = make<QLabel>(QString::fromLatin1(slider.unit), this);
        unit->setMinimumWidth(unit->fontMetrics().horizontalAdvance(QStringLiteral("ms")));
        parameter_grid->addWidget(unit, row, 2);
        ++row;
    }
    button_restore = make<QPushButton>(QStringLiteral("Restore Defaults"), this);
    parameter_grid->addWidget(button_restore, row, 0);
    parameter_grid->addWidget(make_label(QStringLiteral("Normalize"), this), row, 1);
    check_normalize = make<QCheckBox>(this);
    check_normalize->setChecked(defaults.normalize != 0);
    check_normalize->setAccessibleName(QStringLiteral("Normalize"));
    parameter_grid->addWidget(check_normalize, row, 2);
    parameter_grid->setColumnStretch(1, 1);

    // Button row.
    std::unique_ptr<QHBoxLayout> buttons(make<QHBoxLayout>());
    button_vocode = make<QPushButton>(QStringLiteral("Vocode"), this);
    button_vocode_listen = make<QPushButton>(QStringLiteral("Vocode and Listen"), this);
    button_about = make<QPushButton>(QStringLiteral("About"), this);
    button_quit = make<QPushButton>(QStringLiteral("Quit"), this);
    for (QPushButton *button : {button_vocode, button_vocode_listen, button_about, button_quit}) {
        buttons->addWidget(button);
    }
    // Return on a focused button presses it; elsewhere it presses Vocode.
    for (QPushButton *button : {button_restore, button_vocode, button_about, button_quit}) {
        button->setAutoDefault(true);
    }
    button_vocode->setDefault(true);

    // Root group. A taller window puts its extra height above the button row, so that the rows
    // keep their spacing.
    auto *root = make<QGroupBox>(this);
    auto *root_layout = make<QVBoxLayout>(root);
    root_layout->addLayout(file_grid.release());
    root_layout->addWidget(parameters);
    root_layout->addStretch(1);
    root_layout->addLayout(buttons.release());

    auto *window_layout = make<QVBoxLayout>(this);
    window_layout->setContentsMargins(6, 6, 6, 6);
    window_layout->addWidget(root);

    // The same shortcut letter for the three path fields; repeated presses go round them.
    for (PathPopup *popup : {pop_modulator, pop_carrier, pop_output}) {
        auto *shortcut = make<QShortcut>(QKeySequence(QStringLiteral("Alt+M")), this);
        QLineEdit *field = popup->field();
        QObject::connect(shortcut, &QShortcut::activated, field, [field] { field->setFocus(); });
        QObject::connect(shortcut, &QShortcut::activatedAmbiguously, field,
                         [field] { field->setFocus(); });
    }

    setAcceptDrops(true);
    // A name typed without a suffix in the output dialog gets the modulator's.
    QObject::connect(
        pop_modulator->field(), &QLineEdit::textChanged, pop_output,
        [this](const QString &text) { pop_output->setDefaultSuffix(output_suffix(text)); });
}

void MainWindow::connectUi() {
    // The close gadget arrives as closeEvent and queues RETURN_ID_QUIT.
    notify_value(slider_window_length->slider(), queue_, ID_WINDOW_LENGTH);
    notify_value(slider_overlap->slider(), queue_, ID_OVERLAP);
    notify_value(slider_band_count->slider(), queue_, ID_BAND_COUNT);
    notify_value(slider_volume->slider(), queue_, ID_VOLUME);
    notify_selected(check_normalize, queue_, ID_NORMALIZE);
    notify_pressed(button_restore, queue_, ID_RESTORE_DEFAULTS);
    notify_pressed(button_vocode, queue_, ID_VOCODE);
    notify_pressed(button_vocode_listen, queue_, ID_VOCODE_LISTEN);
    notify_pressed(button_about, queue_, ID_ABOUT);
    notify_pressed(button_quit, queue_, ID_QUIT);
    notify_pressed(play_modulator, queue_, ID_PLAY_MODULATOR);
    notify_pressed(play_carrier, queue_, ID_PLAY_CARRIER);
    notify_pressed(play_output, queue_, ID_PLAY_OUTPUT);
}

// Vocode is off during a run and About while its requester is up; Vocode and Listen and the
// Play buttons never come on.
void MainWindow::updateButtonStates() {
    set_disabled(button_vocode, vocoding_);
    set_disabled(button_about, showing_about_);
    set_disabled(button_vocode_listen, true);
    set_disabled(play_modulator, true);
    set_disabled(play_carrier, true);
    set_disabled(play_output, true);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // The window stays until the event loop ends; closing is only a request.
    event->ignore();
    queue_.return_id(RETURN_ID_QUIT);
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier) {
        button_vocode->click(); // queues ID_VOCODE as a click does, and nothing while disabled
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

bool fills_the_fields(const QMimeData *mime) {
    const auto count = dropped_paths(mime).size();
    return count == 2 || count == 3;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent *event) {
    if (!fills_the_fields(event->mimeData()) || !accept_as_copy(event)) {
        event->ignore();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event) {
    if (!fills_the_fields(event->mimeData()) || !accept_as_copy(event)) {
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent *event) {
    if (!fills_the_fields(event->mimeData()) || !accept_as_copy(event)) {
        event->ignore();
        return;
    }
    const QStringList paths = dropped_paths(event->mimeData());
    PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    for (qsizetype i = 0; i < paths.size(); ++i) {
        put_path(popups[i]->field(), paths[i]);
    }
}

void MainWindow::setFiles(const QStringList &files) {
    PathPopup *popups[] = {pop_modulator, pop_carrier, pop_output};
    for (qsizetype i = 0; i < files.size() && i < 3; ++i) {
        put_path(popups[i]->field(), files[i]);
    }
}

void MainWindow::dispatch(std::int32_t id) {
    switch (id) {
    case ID_WINDOW_LENGTH:
        settings_.window_ms = static_cast<std::uint32_t>(slider_window_length->value());
        break;
    case ID_OVERLAP:
        settings_.overlap_percent = static_cast<std::uint32_t>(slider_overlap->value());
        break;
    case ID_BAND_COUNT:
        settings_.band_count = static_cast<std::uint32_t>(slider_band_count->value());
        break;
    case ID_VOLUME:
        settings_.volume = volume_from_percent(slider_volume->value());
        break;
    case ID_NORMALIZE:
        settings_.normalize = check_normalize->isChecked() ? 1 : 0;
        break;
    case ID_RESTORE_DEFAULTS:
        restoreDefaults();
        break;
    case ID_VOCODE:
        vocode();
        break;
    case ID_ABOUT:
        about();
        break;
    case ID_QUIT:
        running_ = false;
        break;
    case RETURN_ID_QUIT:
        quitRequest();
        break;
    default: // ID_VOCODE_LISTEN, the Play buttons and 0 do nothing
        break;
    }
}

void MainWindow::restoreDefaults() {
    settings_ = GuiSettings{};
    slider_window_length->setValue(static_cast<int>(settings_.window_ms));
    slider_overlap->setValue(static_cast<int>(settings_.overlap_percent));
    slider_band_count->setValue(static_cast<int>(settings_.band_count));
    slider_volume->setValue(percent_from_volume(settings_.volume));
    check_normalize->setChecked(settings_.normalize != 0);
}

void MainWindow::vocode() {
    // Disabling the focused Vocode button would pass the focus on to About, where the next
    // Return would open the About requester; it comes back once Vocode is enabled again.
    KeepFocus focus;
    vocoding_ = true;
    updateButtonStates();
    VocodeOutcome outcome;
    {
        BusyCursor busy;
        outcome = vocode_command(settings_, path_bytes(pop_modulator), path_bytes(pop_carrier),
                                 path_bytes(pop_output), hooks);
        // Clicks, keys and drops that came in during the run are not acted on afterwards.
        queue_.discard_pending_input();
    }
    if (!outcome.done) {
        requester_(this, QString::fromLocal8Bit(outcome.message), RequesterIcon::Warning);
    }
    vocoding_ = false;
    updateButtonStates();
}

void MainWindow::about() {
    showing_about_ = true;
    updateButtonStates();
    requester_(this, QString::fromUtf8(ABOUT_TEXT), RequesterIcon::Information);
    showing_about_ = false;
    updateButtonStates();
}

void MainWindow::quitRequest() {
    if (pop_modulator->requesterActive() || pop_carrier->requesterActive() ||
        pop_output->requesterActive()) {
        requester_(this, QString::fromLatin1(QUIT_REFUSAL), RequesterIcon::Warning);
        return;
    }
    running_ = false;
}

void event_loop(MainWindow &window) {
    std::uint32_t signals = 0; // what to wait on; Qt's keyword of that name is off (QT_NO_KEYWORDS)
    ReturnIdQueue &queue = window.queue();
    for (;;) {
        if (!window.running()) {
            return;
        }
        std::int32_t id = queue.new_input(&signals);
        window.dispatch(id);
        if (!window.running()) {
            return;
        }
        if (signals != 0) {
            queue.wait(signals);
        }
    }
}
