// "Get status" with a lookup that the test controls: the worker thread, the hand-over of its
// summary to the UI thread, and what a drop during a lookup does to a late summary.

#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace quillon;
using namespace quillon::test;

namespace {

/// A lookup that blocks until the test lets it go, records the digests it was asked about and
/// answers "summary for <first 8 digits>" or nothing.
class FakeLookup {
public:
    std::optional<QString> Run(const std::string& sha256Hex)
    {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(sha256Hex);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        if (!m_answer)
            return std::nullopt;
        return QStringLiteral("summary for ") + QString::fromStdString(sha256Hex.substr(0, 8));
    }
    void Open(bool answer = true)
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_answer = answer;
        m_changed.notify_all();
    }
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
    bool m_open = false;
    bool m_answer = true;
};

QString SummaryFor(const QString& sha256Hex)
{
    return "summary for " + sha256Hex.left(8);
}

} // namespace

class LookupFlowTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void summaryArrivesWhileTheLoopRuns();
    void noSummaryLeavesTheButtonDisabled();
    void nothingBeforeAnyDrop();
    void dropDuringLookupDiscardsTheLateSummary();
    void droppingTheSameFileAgainEmptiesTheReport();
    void windowGoneBeforeTheSummary();

private:
    void ShowFreshWindow();
    bool Drop(const QByteArray& name, const QByteArray& content)
    {
        const std::string path = WriteFile(m_dir, name, content);
        return DropUriList(*m_window, FileUri(path), QPoint(300, 100)).dropAccepted;
    }
    QPushButton* Status() { return Find<QPushButton>(*m_window, "GetStatusButton"); }
    QLineEdit* Report() { return Find<QLineEdit>(*m_window, "ReportField"); }
    /// Waits until no worker holds the lookup any more, then delivers what they queued.
    bool WorkersFinished()
    {
        // This test's reference and the window's; each running worker holds one more.
        const long idle = m_window ? 2 : 1;
        const bool done = QTest::qWaitFor([&] { return m_lookup.use_count() == idle; }, 10000);
        QCoreApplication::sendPostedEvents();
        return done;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeLookup> m_lookup;
    std::shared_ptr<OpenedAddresses> m_opened;
    std::unique_ptr<MainWindow> m_window;
};

void LookupFlowTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
}

void LookupFlowTests::init()
{
    m_lookup = std::make_shared<FakeLookup>();
    m_opened = std::make_shared<OpenedAddresses>();
    ShowFreshWindow();
}

void LookupFlowTests::ShowFreshWindow()
{
    m_window = ShowWindow(m_opened, [lookup = m_lookup](const std::string& sha256Hex) {
        return lookup->Run(sha256Hex);
    });
}

void LookupFlowTests::cleanup()
{
    m_lookup->Open(false);
    QVERIFY(WorkersFinished());
    m_window.reset();
}

void LookupFlowTests::summaryArrivesWhileTheLoopRuns()
{
    const QByteArray content = PatternBytes(1000);
    QVERIFY(Drop("a.bin", content));
    QVERIFY(Status()->isEnabled());

    QTest::mouseClick(Status(), Qt::LeftButton);
    QVERIFY(!Status()->isEnabled());
    QTRY_COMPARE(m_lookup->Asked().size(), size_t(1));
    QCOMPARE(QString::fromStdString(m_lookup->Asked().front()), Sha256Of(content));

    // The lookup is blocked, and the window goes on handling events.
    bool timerRan = false;
    QTimer::singleShot(0, m_window.get(), [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    QCOMPARE(m_window->height(), 510);
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), QString());

    m_lookup->Open();
    QTRY_COMPARE(Report()->text(), SummaryFor(Sha256Of(content)));
    QVERIFY(Status()->isEnabled());

    // Pressing again fetches again and replaces the summary.
    m_lookup->Close();
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(m_lookup->Asked().size(), size_t(2));
    QVERIFY(!Status()->isEnabled());
    m_lookup->Open();
    QTRY_VERIFY(Status()->isEnabled());
    QCOMPARE(Report()->text(), SummaryFor(Sha256Of(content)));
}

void LookupFlowTests::noSummaryLeavesTheButtonDisabled()
{
    QVERIFY(Drop("b.bin", PatternBytes(100)));
    Report()->setText(QStringLiteral("kept as it was"));
    m_lookup->Open(false);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(m_lookup->Asked().size(), size_t(1));
    QVERIFY(WorkersFinished());
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), QString("kept as it was"));

    // The next accepted drop enables it again.
    QVERIFY(Drop("b.bin", PatternBytes(100)));
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::nothingBeforeAnyDrop()
{
    m_lookup->Open();
    m_window->StartLookup(); // the button is disabled; the action itself must refuse too
    QVERIFY(WorkersFinished());
    QCOMPARE(m_lookup->Asked().size(), size_t(0));
    QCOMPARE(Report()->text(), QString());
}

void LookupFlowTests::dropDuringLookupDiscardsTheLateSummary()
{
    const QByteArray first = PatternBytes(500, 1);
    const QByteArray second = PatternBytes(500, 2);
    QVERIFY(Drop("first.bin", first));
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(m_lookup->Asked().size(), size_t(1));

    QVERIFY(Drop("second.bin", second));
    QVERIFY(Status()->isEnabled());
    QCOMPARE(Report()->text(), QString());

    // The first file's summary arrives after the second file was accepted: not shown.
    m_lookup->Open();
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), QString());
    QVERIFY(Status()->isEnabled());

    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), SummaryFor(Sha256Of(second)));
    QCOMPARE(QString::fromStdString(m_lookup->Asked().back()), Sha256Of(second));
}

void LookupFlowTests::droppingTheSameFileAgainEmptiesTheReport()
{
    const QByteArray content = PatternBytes(300, 4);
    QVERIFY(Drop("same.bin", content));
    m_lookup->Open();
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), SummaryFor(Sha256Of(content)));

    QVERIFY(Drop("same.bin", content));
    QCOMPARE(Report()->text(), QString());
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::windowGoneBeforeTheSummary()
{
    QVERIFY(Drop("gone.bin", PatternBytes(100)));
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(m_lookup->Asked().size(), size_t(1));
    m_window.reset();
    m_lookup->Open();
    QVERIFY(WorkersFinished()); // the summary finds no window and is dropped
    ShowFreshWindow();
    QCOMPARE(Report()->text(), QString());
}

QTEST_MAIN(LookupFlowTests)
#include "LookupFlowTest.moc"
