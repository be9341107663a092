// Filling a fresh buffer while helpers populate its pages ahead: the bytes
// are exactly what the writer wrote, whether it outruns the helpers or they
// run ahead of it, at any alignment; bytes the helpers pass over are never
// changed. A writer's failure reaches the caller.
#include <QtTest>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/concurrency/pages_ahead.h"

using namespace lumen;

namespace {

constexpr uint64_t kStep = 256 << 10;

enum Writer { Fast, Slow };

uint8_t pattern(uint64_t at) { return uint8_t((at * 2654435761u) >> 13); }

// The offset of the first byte that differs from the pattern, or -1.
qint64 first_changed_byte(const uint8_t* buffer, uint64_t size) {
    for (uint64_t k = 0; k < size; ++k)
        if (buffer[k] != pattern(k)) return qint64(k);
    return -1;
}

}  // namespace

class TestPagesAhead : public QObject {
    Q_OBJECT
private slots:
    void keeps_what_was_written_data() {
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<int>("misalignment");
        QTest::addColumn<int>("writer");
        QTest::newRow("small, written alone") << qulonglong(100) << 0 << int(Fast);
        QTest::newRow("just past the smallest populated size") << qulonglong((4 << 20) + 1) << 1 << int(Fast);
        QTest::newRow("helpers run ahead of a slow writer") << qulonglong((9 << 20) + 4321) << 7 << int(Slow);
        QTest::newRow("page-aligned, fast writer") << qulonglong(12 << 20) << 0 << int(Fast);
    }
    void keeps_what_was_written() {
        QFETCH(qulonglong, size);
        QFETCH(int, misalignment);
        QFETCH(int, writer);
        std::unique_ptr<uint8_t[]> storage(new uint8_t[size + 4096 + 64]);
        uint8_t* buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.get()) + 4095) / 4096 * 4096) +
                          misalignment;
        fill_with_pages_ahead(buffer, size, [&](std::atomic<uint64_t>& written) {
            for (uint64_t at = 0; at < size; at += kStep) {
                const uint64_t end = std::min<uint64_t>(size, at + kStep);
                for (uint64_t k = at; k < end; ++k) buffer[k] = pattern(k);
                written.store(end);
                if (writer == Slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QCOMPARE(first_changed_byte(buffer, size), -1);
    }

    void bytes_passed_over_stay() {
        // A buffer that already holds its bytes, and a writer that reports no
        // progress while the helpers go over every page.
        constexpr uint64_t kSize = (8 << 20) + 99;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
        for (uint64_t k = 0; k < kSize; ++k) buffer[k] = pattern(k);
        fill_with_pages_ahead(buffer.get(), kSize, [](std::atomic<uint64_t>&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        QCOMPARE(first_changed_byte(buffer.get(), kSize), -1);
    }

    void writer_failure_reaches_the_caller() {
        constexpr uint64_t kSize = 16 << 20;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
        bool thrown = false;
        try {
            fill_with_pages_ahead(buffer.get(), kSize, [&](std::atomic<uint64_t>& written) {
                written.store(kSize / 4);
                throw std::runtime_error("read failed");
            });
        } catch (const std::runtime_error& error) {
            thrown = QByteArray(error.what()) == "read failed";
        }
        QVERIFY(thrown);
    }
};

QTEST_APPLESS_MAIN(TestPagesAhead)
#include "test_pages_ahead.moc"
