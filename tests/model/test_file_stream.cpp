// The streamed pass over a large file: every consumer sees every byte in
// order, whether its job ran on a pooled thread or the reader fed it because
// every core was taken by other jobs or by other whole tasks (the report's
// other files), in both the kept image and the ring;
// a consumer that throws makes the pass fail instead of ending the process.
#include <QCryptographicHash>
#include <QTemporaryFile>
#include <QtTest>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/concurrency/job.h"
#include "core/concurrency/task_workers.h"
#include "core/concurrency/worker_count.h"
#include "model/file_stream.h"
#include "tests/support/changing_file.h"

using namespace lumen;

namespace {

class Md5Consumer : public ChunkConsumer {
public:
    void consume(const uint8_t* data, size_t size) override {
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        bytes += size;
    }
    QCryptographicHash hash{QCryptographicHash::Md5};
    uint64_t bytes = 0;
};

class FailingConsumer : public ChunkConsumer {
public:
    void consume(const uint8_t*, size_t size) override {
        seen += size;
        if (seen > (2u << 20)) throw std::runtime_error("consumer failed");
    }
    uint64_t seen = 0;
};

struct Pass {
    QByteArray md5[3];
    uint64_t bytes[3] = {};
    QByteArray image;
    uint64_t total = 0;
    unsigned pooled = 0;  // consumers that ran on pooled threads
    std::optional<FileSizeChange> size_change;
};

Pass run_pass(const QString& path, bool ring) {
    Md5Consumer consumers[3];
    FileStream stream(path, {&consumers[0], &consumers[1], &consumers[2]});
    Pass pass;
    if (ring) stream.read_through();
    else pass.image = stream.read_image();
    pass.total = stream.finish();
    pass.size_change = stream.size_change();
    pass.pooled = stream.threads();
    for (int k = 0; k < 3; ++k) {
        pass.md5[k] = consumers[k].hash.result();
        pass.bytes[k] = consumers[k].bytes;
    }
    return pass;
}

// Runs `f` in a job while `usable_cores()` other jobs keep every core's worth
// of pooled threads busy, so that jobs `f` starts find no thread free.
template <class F>
auto with_cores_taken(F f) {
    std::atomic<bool> release{false};
    std::atomic<unsigned> started{0};
    std::vector<Job<void>> blockers;
    for (unsigned k = 0; k < usable_cores(); ++k)
        blockers.emplace_back([&release, &started](const StopToken&) {
            ++started;
            while (!release.load()) QThread::msleep(1);
        });
    while (started.load() < blockers.size()) QThread::msleep(1);
    const Job<decltype(f())> job([&f](const StopToken&) { return f(); });
    job.wait_for(std::chrono::seconds(60));  // on the pool: result() might run it here
    auto value = job.result();
    release = true;
    for (const Job<void>& b : blockers) b.wait();
    return value;
}

}  // namespace

class TestFileStream : public QObject {
    Q_OBJECT
    QTemporaryFile file;
    QByteArray content;

private slots:
    void initTestCase() {
        content.resize(24 << 20);  // more chunks than the ring holds
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i < content.size(); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            content[i] = char(state >> 56);
        }
        QVERIFY(file.open());
        QCOMPARE(file.write(content), content.size());
        QVERIFY(file.flush());
    }

    void every_consumer_sees_every_byte_data() {
        QTest::addColumn<bool>("ring");
        QTest::addColumn<bool>("cores_taken");
        QTest::addColumn<bool>("tasks_busy");
        QTest::newRow("image, threads free") << false << false << false;
        QTest::newRow("image, cores taken") << false << true << false;
        QTest::newRow("image, other tasks on every core") << false << false << true;
        QTest::newRow("ring, threads free") << true << false << false;
        QTest::newRow("ring, cores taken") << true << true << false;
        QTest::newRow("ring, other tasks on every core") << true << false << true;
    }
    void every_consumer_sees_every_byte() {
        QFETCH(bool, ring);
        QFETCH(bool, cores_taken);
        QFETCH(bool, tasks_busy);
        // As many whole tasks at work as there are cores, this one among them.
        std::vector<std::unique_ptr<TaskWorkerScope>> tasks;
        for (unsigned k = 0; tasks_busy && k < usable_cores(); ++k) tasks.push_back(std::make_unique<TaskWorkerScope>());
        const QString path = file.fileName();
        const Pass pass = cores_taken ? with_cores_taken([&] { return run_pass(path, ring); }) : run_pass(path, ring);
        const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Md5);
        QCOMPARE(pass.total, uint64_t(content.size()));
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(pass.bytes[k], uint64_t(content.size()));
            QCOMPARE(pass.md5[k].toHex(), expected.toHex());
        }
        if (!ring) QVERIFY(pass.image == content);
        // With every core taken the reader fed them all itself, and so it
        // did, block by block, beside other tasks on every core.
        if (cores_taken || tasks_busy) QCOMPARE(pass.pooled, 0u);
    }

    // Truncated or extended in the middle of the pass (after 8 MiB): every
    // consumer sees the bytes that were there to read, up to the size at
    // open, and the stream says how the size changed.
    void a_file_that_changes_size_data() {
        QTest::addColumn<bool>("ring");
        QTest::addColumn<qsizetype>("new_size");
        QTest::newRow("image, shrinks") << false << qsizetype(10 << 20);
        QTest::newRow("image, grows") << false << qsizetype(30 << 20);
        QTest::newRow("ring, shrinks") << true << qsizetype(10 << 20);
        QTest::newRow("ring, grows") << true << qsizetype(30 << 20);
    }
    void a_file_that_changes_size() {
        QFETCH(bool, ring);
        QFETCH(qsizetype, new_size);
        QTemporaryFile changing;
        QVERIFY(changing.open());
        QCOMPARE(changing.write(content), content.size());
        QVERIFY(changing.flush());
        const QByteArray path = QFile::encodeName(changing.fileName());
        lumen::testing::change_size_when_read(path.constData(), 8 << 20, uint64_t(new_size));
        const Pass pass = run_pass(changing.fileName(), ring);
        QVERIFY(lumen::testing::size_changed());
        const QByteArray read = content.left(std::min(new_size, content.size()));
        QCOMPARE(pass.total, uint64_t(read.size()));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(pass.md5[k].toHex(), QCryptographicHash::hash(read, QCryptographicHash::Md5).toHex());
        if (!ring) QVERIFY(pass.image == read);
        QVERIFY(pass.size_change);
        QCOMPARE(pass.size_change->at_open, uint64_t(content.size()));
        QCOMPARE(pass.size_change->read, uint64_t(read.size()));
        QCOMPARE(pass.size_change->after, uint64_t(new_size));
        // A file left as it was has no change to tell.
        QVERIFY(!run_pass(file.fileName(), ring).size_change);
    }

    void a_failing_consumer_fails_the_pass_data() {
        QTest::addColumn<bool>("ring");
        QTest::newRow("image") << false;
        QTest::newRow("ring") << true;
    }
    void a_failing_consumer_fails_the_pass() {
        QFETCH(bool, ring);
        Md5Consumer good;
        FailingConsumer bad;
        QByteArray what;
        try {
            FileStream stream(file.fileName(), {&good, &bad});
            if (ring) stream.read_through();
            else stream.read_image();
            stream.finish();
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        QCOMPARE(what, QByteArray("consumer failed"));
    }
};

QTEST_GUILESS_MAIN(TestFileStream)
#include "test_file_stream.moc"
