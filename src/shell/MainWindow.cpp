#include "shell/MainWindow.h"

#include "shell/ControlHelpers.h"
#include "shell/WindowPlacement.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

namespace quillon {

namespace {

qreal VerticalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

// The layout was drawn for fonts whose character height in pixels is points x vertical dpi / 72,
// rounded; a point size alone would give fractional pixel heights here.
QFont FontOfPoints(const QStringList& families, int points, QFont::StyleHint hint)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(qRound(points * VerticalDpi() / 72.0));
    return font;
}

// Labels and fields: the classic dialog face where it exists, else the desktop's sans-serif.
QFont CaptionFont()
{
    return FontOfPoints({QStringLiteral("MS Sans Serif"),
                         QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()},
                        8, QFont::SansSerif);
}

// The hex columns only line up in a fixed-pitch face, so the fallback is the desktop's
// fixed-pitch font and never a proportional one.
QFont HexPaneFont()
{
    QFont font = FontOfPoints({QStringLiteral("Consolas"),
                               QFontDatabase::systemFont(QFontDatabase::FixedFont).family()},
                              10, QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

QPushButton* AddButton(QWidget* window, const char* name, const QString& text, const QRect& box)
{
    auto* button = new QPushButton(text, window);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(box);
    return button;
}

QLabel* AddLabel(QWidget* window, const char* name, const QString& text, const QRect& box)
{
    auto* label = new QLabel(window);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText); // shows '&' and '<' as they are
    label->setText(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    label->setFont(CaptionFont());
    label->setGeometry(box);
    return label;
}

QLineEdit* AddField(QWidget* window, const char* name, const QRect& box)
{
    auto* field = new QLineEdit(window);
    field->setObjectName(QLatin1String(name));
    field->setReadOnly(true);
    field->setFrame(true);
    // Drops anywhere on the window go to the window, fields included.
    field->setAcceptDrops(false);
    field->setFont(CaptionFont());
    field->setGeometry(box);
    return field;
}

} // namespace

MainWindow::MainWindow(ShellServices services)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_services(std::move(services))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Quillon 1.21c"));
    // A fixed size also tells the window manager that the frame cannot be dragged to resize.
    setFixedSize(ClientWidth, CollapsedHeight);
    setAttribute(Qt::WA_AlwaysShowToolTips); // the tooltip also shows while another window is active
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);

    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    BuildControls();
    ConnectActions();
}

void MainWindow::BuildControls()
{
    // Creation order is the Tab order.
    m_hexToggleButton = AddButton(this, "HexToggleButton", QStringLiteral("Hex preview >>"),
                                  QRect(490, 30, 90, 22));
    m_hexToggleButton->setToolTip(QStringLiteral("Hex view of the first 256 bytes"));
    m_copyMd5Button = AddButton(this, "CopyMd5Button", QStringLiteral("Copy"), QRect(490, 60, 90, 22));
    m_copySha1Button = AddButton(this, "CopySha1Button", QStringLiteral("Copy"), QRect(490, 90, 90, 22));
    m_copySha256Button =
        AddButton(this, "CopySha256Button", QStringLiteral("Copy"), QRect(490, 120, 90, 22));
    m_getStatusButton =
        AddButton(this, "GetStatusButton", QStringLiteral("Get status"), QRect(490, 180, 90, 22));
    m_getStatusButton->setEnabled(false);

    m_hexPane = new QTextEdit(this);
    m_hexPane->setObjectName(QStringLiteral("HexPane"));
    m_hexPane->setReadOnly(true);
    m_hexPane->setAcceptRichText(false);
    m_hexPane->setAcceptDrops(false);
    m_hexPane->setUndoRedoEnabled(false);
    m_hexPane->setLineWrapMode(QTextEdit::NoWrap);
    m_hexPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_hexPane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_hexPane->setFont(HexPaneFont());
    // Half an inch, the tab width of the rich-text control the layout was drawn with; it puts
    // the text column of a full line inside the pane.
    m_hexPane->setTabStopDistance(m_hexPane->logicalDpiX() / 2.0);
    m_hexPane->setEnabled(false);
    m_hexPane->setPlainText(QStringLiteral("Hex header preview pane"));
    m_hexPane->setGeometry(15, 240, 565, 252);

    AddLabel(this, "FileLabel", QStringLiteral("File"), QRect(20, 34, 40, 25));
    m_fileField = AddField(this, "FileField", QRect(70, 30, 399, 22));
    SetFieldText(m_fileField, QStringLiteral("Just drag a file here."));
    AddLabel(this, "Md5Label", QStringLiteral("MD5"), QRect(20, 64, 40, 25));
    m_md5Field = AddField(this, "Md5Field", QRect(70, 60, 399, 22));
    AddLabel(this, "Sha1Label", QStringLiteral("SHA1"), QRect(20, 94, 40, 25));
    m_sha1Field = AddField(this, "Sha1Field", QRect(70, 90, 399, 22));
    AddLabel(this, "Sha256Label", QStringLiteral("SHA256"), QRect(20, 124, 40, 25));
    m_sha256Field = AddField(this, "Sha256Field", QRect(70, 120, 399, 22));
    AddLabel(this, "EntropyLabel", QStringLiteral("Entropy (est)"), QRect(240, 154, 70, 25));
    m_entropyField = AddField(this, "EntropyField", QRect(320, 150, 149, 22));
    AddLabel(this, "SizeLabel", QStringLiteral("Size"), QRect(20, 154, 40, 25));
    m_sizeField = AddField(this, "SizeField", QRect(70, 150, 110, 22));
    AddLabel(this, "ReportLabel", QStringLiteral("VT"), QRect(20, 184, 40, 25));
    m_reportField = AddField(this, "ReportField", QRect(70, 180, 399, 22));

    SetFieldBackground(m_md5Field, NoMatchColour);
    SetFieldBackground(m_sha1Field, NoMatchColour);
    SetFieldBackground(m_sha256Field, NoMatchColour);
}

void MainWindow::ShowCentred()
{
    // The frame is the window manager's: its size is known here only where the platform
    // reports it before the window is mapped; otherwise the client size stands in for it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(CentredTopLeft(screen->geometry(), frameGeometry().size()));
    // The window itself holds the focus, so that no control has it until the user moves it.
    setFocus(Qt::OtherFocusReason);
    show();
    raise();
    activateWindow();
}

} // namespace quillon
