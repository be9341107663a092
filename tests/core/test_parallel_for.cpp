// parallel_for on the worker pool: every task runs once, calls nest without
// waiting on each other, a failure stops the rest and is rethrown, and work
// handed out by a thread below normal priority stays below it. The parallel
// stable sort gives std::stable_sort's order on any number of workers.
#include <QtTest>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/concurrency/background_work.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/parallel_sort.h"

using namespace lumen;

class TestParallelFor : public QObject {
    Q_OBJECT
private slots:
    void every_task_runs_once_data() {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("workers");
        QTest::newRow("none") << 0 << 8;
        QTest::newRow("one") << 1 << 8;
        QTest::newRow("one worker") << 100 << 1;
        QTest::newRow("fewer tasks than workers") << 3 << 64;
        QTest::newRow("many tasks") << 20000 << 16;
    }
    void every_task_runs_once() {
        QFETCH(int, tasks);
        QFETCH(int, workers);
        for (int round = 0; round < 3; ++round) {  // the pool's threads serve call after call
            std::vector<std::atomic<int>> runs(static_cast<size_t>(tasks));
            parallel_for(size_t(tasks), unsigned(workers), [&](size_t i) { ++runs[i]; });
            for (const auto& r : runs) QCOMPARE(r.load(), 1);
        }
    }

    void stable_sort_matches_the_sequential_one_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("keys");
        QTest::newRow("empty") << 0 << 8 << 10;
        QTest::newRow("below a run") << 1000 << 8 << 10;
        QTest::newRow("three runs, odd one copied alone") << (3 << 14) + 7 << 3 << 50;
        QTest::newRow("seven runs, many ties") << 300000 << 7 << 3;
        QTest::newRow("fifteen runs, few ties") << 1000000 << 15 << (1 << 30);
        QTest::newRow("one worker") << 100000 << 1 << 100;
    }
    void stable_sort_matches_the_sequential_one() {
        QFETCH(int, size);
        QFETCH(int, workers);
        QFETCH(int, keys);
        struct Item {
            uint32_t key = 0, order = 0;
        };
        std::vector<Item> items(static_cast<size_t>(size));
        uint32_t state = 7;
        for (size_t i = 0; i < items.size(); ++i) {
            state = state * 1103515245u + 12345u;
            items[i] = {(state >> 8) % uint32_t(keys), uint32_t(i)};
        }
        auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(), by_key);
        parallel_stable_sort(items, unsigned(workers), by_key);
        QCOMPARE(items.size(), expected.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].key != expected[i].key || items[i].order != expected[i].order) ++mismatches;
        QCOMPARE(mismatches, size_t(0));
    }

    void nested_calls_finish() {
        // Every outer task hands out inner work while the pool is busy with
        // the outer tasks; a caller waiting on helpers that never start would hang.
        constexpr int kOuter = 64, kInner = 200;
        std::atomic<int> inner_runs{0};
        parallel_for(kOuter, 64, [&](size_t) {
            parallel_for(kInner, 64, [&](size_t) {
                parallel_for(2, 2, [&](size_t) { ++inner_runs; });
            });
        });
        QCOMPARE(inner_runs.load(), kOuter * kInner * 2);
    }

    void concurrent_callers_share_the_pool() {
        std::vector<std::thread> callers;
        std::atomic<int> runs{0};
        for (int c = 0; c < 6; ++c)
            callers.emplace_back([&] { parallel_for(5000, 16, [&](size_t) { ++runs; }); });
        for (std::thread& t : callers) t.join();
        QCOMPARE(runs.load(), 6 * 5000);
    }

    void first_failure_is_rethrown() {
        // On one thread nothing after the failing task runs; on many, tasks
        // already taken may finish, but the failure still comes back.
        for (const unsigned workers : {1u, 8u}) {
            std::atomic<int> runs{0};
            QByteArray what;
            try {
                parallel_for(100000, workers, [&](size_t i) {
                    ++runs;
                    if (i == 10) throw std::runtime_error("task 10");
                });
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
            QCOMPARE(what, QByteArray("task 10"));
            if (workers == 1) QCOMPARE(runs.load(), 11);
        }
    }

    void background_work_stays_in_the_background() {
        const auto count_background = [](std::atomic<int>& background) {
            parallel_for(4000, 16, [&](size_t) {
                if (is_background_thread()) ++background;
                // Long enough that helpers take a share of the tasks.
                volatile int spin = 0;
                for (int k = 0; k < 2000; ++k) spin = spin + k;
            });
        };
        std::atomic<int> from_normal{0}, from_background{0};
        count_background(from_normal);
        std::thread([&] {
            lower_thread_priority();
            count_background(from_background);
        }).join();
        QCOMPARE(from_normal.load(), 0);
        QCOMPARE(from_background.load(), 4000);
    }
};

QTEST_GUILESS_MAIN(TestParallelFor)
#include "test_parallel_for.moc"
