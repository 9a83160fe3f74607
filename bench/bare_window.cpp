// quillon-bare-window: the yardstick for Quillon's start-up time and memory. A plain Qt
// Widgets window with the same twenty controls as Quillon's window (same kinds, places,
// texts, fonts, colours and tooltip), and nothing else: no drop handling, no analysis, no
// network library set-up. Whatever Quillon costs beyond this is the program's own.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QWidget>

#include <cstring>

#ifdef QUILLON_BARE_WINDOW_WITH_CURL
#include <curl/curl.h>
#endif

namespace {

struct Row {
    const char* labelName;
    const char* label;
    int labelX;
    int labelWidth;
    const char* fieldName;
    const char* field;
    int fieldX;
    int y;
    int fieldWidth;
    bool yellow;
};

constexpr Row Rows[] = {
    {"FileLabel", "File", 20, 40, "FileField", "Just drag a file here.", 70, 30, 399, false},
    {"Md5Label", "MD5", 20, 40, "Md5Field", "", 70, 60, 399, true},
    {"Sha1Label", "SHA1", 20, 40, "Sha1Field", "", 70, 90, 399, true},
    {"Sha256Label", "SHA256", 20, 40, "Sha256Field", "", 70, 120, 399, true},
    {"EntropyLabel", "Entropy (est)", 240, 70, "EntropyField", "", 320, 150, 149, false},
    {"SizeLabel", "Size", 20, 40, "SizeField", "", 70, 150, 110, false},
    {"ReportLabel", "VT", 20, 40, "ReportField", "", 70, 180, 399, false},
};

QPushButton* AddButton(QWidget* window, const char* name, const char* text, int y)
{
    auto* button = new QPushButton(QString::fromLatin1(text), window);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(490, y, 90, 22);
    return button;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef QUILLON_BARE_WINDOW_WITH_CURL
    // The variant that also carries libcurl shows what loading it, and with --curl-init
    // setting it up first thing, adds to the start-up time and memory of the same window.
    if (argc > 1 && std::strcmp(argv[1], "--curl-init") == 0)
        curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    QApplication application(argc, argv);

    QWidget window;
    window.setObjectName(QStringLiteral("MainWindow"));
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window.setFixedSize(600, 230);
    QPalette face = window.palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button)); // the button-face background
    window.setPalette(face);
    window.setAutoFillBackground(true);
    const QRect screen = window.screen()->geometry();
    window.move((screen.width() - std::min(screen.width(), 600)) / 2,
                (screen.height() - std::min(screen.height(), 230)) / 2);

    AddButton(&window, "HexToggleButton", "Hex preview >>", 30)
        ->setToolTip(QStringLiteral("Hex view of the first 256 bytes"));
    AddButton(&window, "CopyMd5Button", "Copy", 60);
    AddButton(&window, "CopySha1Button", "Copy", 90);
    AddButton(&window, "CopySha256Button", "Copy", 120);
    AddButton(&window, "GetStatusButton", "Get status", 180)->setEnabled(false);

    auto* pane = new QTextEdit(&window);
    pane->setObjectName(QStringLiteral("HexPane"));
    pane->setGeometry(15, 240, 565, 252);
    pane->setReadOnly(true);
    pane->setLineWrapMode(QTextEdit::NoWrap);
    pane->setFont(QFont(QStringLiteral("Consolas"), 10));
    pane->setEnabled(false);
    pane->setPlainText(QStringLiteral("Hex header preview pane"));

    const QFont smallFont(QStringLiteral("MS Sans Serif"), 8);
    QPalette yellow = window.palette();
    yellow.setColor(QPalette::Base, QColor(255, 255, 0));
    for (const Row& row : Rows) {
        auto* label = new QLabel(QString::fromLatin1(row.label), &window);
        label->setObjectName(QString::fromLatin1(row.labelName));
        label->setGeometry(row.labelX, row.y + 4, row.labelWidth, 25);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        label->setFont(smallFont);
        auto* field = new QLineEdit(QString::fromLatin1(row.field), &window);
        field->setObjectName(QString::fromLatin1(row.fieldName));
        field->setGeometry(row.fieldX, row.y, row.fieldWidth, 22);
        field->setReadOnly(true);
        field->setFont(smallFont);
        if (row.yellow)
            field->setPalette(yellow);
    }

    window.show();
    window.activateWindow();
    return application.exec();
}
