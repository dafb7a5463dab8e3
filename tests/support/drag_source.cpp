// A window that drags files as a file manager does (text/uri-list and the same as text/plain,
// offering copy, move and link): drag_source FILE... Pressing the mouse on it starts the drag;
// when the drag ends, it prints the action the target took ("copy", "move", "link" or "none").
#include <cstdio>
#include <utility>

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(QList<QUrl> urls) : QLabel(QStringLiteral("drag")), urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag_source"));
        setAlignment(Qt::AlignCenter);
        setFixedSize(160, 120);
    }

protected:
    void mousePressEvent(QMouseEvent *) override {
        auto *mime = new QMimeData;
        mime->setUrls(urls_);
        QStringList texts;
        for (const QUrl &url : urls_) {
            texts << url.toString();
        }
        mime->setText(texts.join('\n'));
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
        const char *name = action == Qt::CopyAction   ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("%s\n", name);
        std::fflush(stdout);
        // Stays: the target reads the dropped data from here after the drop.
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) {
        urls << QUrl::fromLocalFile(QFile::decodeName(argv[i]));
    }
    DragSource source(urls);
    source.move(600, 400);
    source.show();
    return QApplication::exec();
}
