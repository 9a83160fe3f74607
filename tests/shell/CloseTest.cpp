// Runs the real program on a private X server, looks at its window the way a window manager
// does, and closes it the way a window manager does for the close box and Alt+F4.

#include "XClient.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <vector>

using quillon::test::XClient;

namespace {

// Motif window manager hints, as window managers read them.
constexpr quint32 MwmHintsFunctions = 1u << 0;
constexpr quint32 MwmFunctionAll = 1u << 0;
constexpr quint32 MwmFunctionMinimize = 1u << 3;
constexpr quint32 MwmFunctionMaximize = 1u << 4;
constexpr quint32 MwmFunctionClose = 1u << 5;

bool Offers(const std::vector<quint32>& mwm, quint32 function)
{
    if (mwm.size() < 2 || !(mwm[0] & MwmHintsFunctions))
        return true; // no functions hint: the window manager offers everything
    const bool allBut = mwm[1] & MwmFunctionAll;
    return allBut ? !(mwm[1] & function) : (mwm[1] & function) != 0;
}

} // namespace

class CloseTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closeRequestEndsWithExitCodeZero();

private:
    quillon::test::XServer m_server;
};

void CloseTests::initTestCase()
{
    QVERIFY2(m_server.Start(), "Xvfb did not start: run scripts/deps.sh");
}

void CloseTests::closeRequestEndsWithExitCodeZero()
{
    XClient x(m_server.Display());
    QVERIFY(x.Connected());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : m_server.ProgramEnvironment())
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments that Qt itself would obey if it saw them, and a path to a real file.
    program.start(QStringLiteral(QUILLON_EXECUTABLE),
                  {"-platform", "offscreen", "-qwindowtitle", "Hijacked", "-geometry",
                   "100x100+0+0", "-style", "windows", "/etc/hostname"});
    QVERIFY(program.waitForStarted(10000));

    std::optional<xcb_window_t> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.FindMappedWindow("Quillon 1.21c")).has_value(), 30000);

    // No window manager here, so the outer size is the client size: centred on 1024 x 768.
    QCOMPARE(x.Geometry(*window), QRect(212, 269, 600, 230));

    const std::vector<quint32> sizeHints = x.Cardinals(*window, "WM_NORMAL_HINTS");
    QVERIFY(sizeHints.size() >= 9);
    QVERIFY(sizeHints[0] & (1u << 4)); // minimum size given
    QVERIFY(sizeHints[0] & (1u << 5)); // maximum size given
    QCOMPARE(QSize(int(sizeHints[5]), int(sizeHints[6])), QSize(600, 230));
    QCOMPARE(QSize(int(sizeHints[7]), int(sizeHints[8])), QSize(600, 230));

    const std::vector<quint32> mwm = x.Cardinals(*window, "_MOTIF_WM_HINTS");
    QVERIFY(Offers(mwm, MwmFunctionClose));
    QVERIFY(!Offers(mwm, MwmFunctionMinimize));
    QVERIFY(!Offers(mwm, MwmFunctionMaximize));

    const std::vector<quint32> icon = x.Cardinals(*window, "_NET_WM_ICON");
    bool has32 = false;
    for (std::size_t at = 0; at + 2 <= icon.size(); at += 2 + std::size_t(icon[at]) * icon[at + 1])
        has32 = has32 || (icon[at] == 32 && icon[at + 1] == 32);
    QVERIFY(has32);

    const std::vector<quint32> protocols = x.Cardinals(*window, "WM_PROTOCOLS");
    QVERIFY(std::find(protocols.begin(), protocols.end(), x.Atom("WM_DELETE_WINDOW")) !=
            protocols.end());

    x.RequestClose(*window);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(CloseTests)
#include "CloseTest.moc"
