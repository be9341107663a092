// Jobs, run_on_workers and the worker count: a dropped job stops and lets
// go of its inputs at once, a job's value or failure reaches whoever asks,
// background jobs run below normal priority and others do not, a body that
// throws on any thread of run_on_workers comes back to the caller once every
// thread is done with the caller's frame, and thread counts follow the CPUs
// the process may run on.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/concurrency/background_work.h"
#include "core/concurrency/job.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/task_workers.h"
#include "core/concurrency/worker_count.h"
#include "core/concurrency/worker_pool.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace lumen;

namespace {

// Spins until `flag` is set or `stop` asks to stop; true when it was stopped.
bool spin_until(const std::atomic<bool>& flag, const StopToken& stop) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag.load() && std::chrono::steady_clock::now() < give_up) {
        if (stop.stop_requested()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

#if defined(__linux__)
int thread_nice() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }
#endif

}  // namespace

class TestJobs : public QObject {
    Q_OBJECT
private slots:
    void dropped_job_stops_and_frees_its_inputs_data() {
        QTest::addColumn<int>("priority");
        QTest::newRow("normal") << int(JobPriority::normal);
        QTest::newRow("background") << int(JobPriority::background);
    }
    void dropped_job_stops_and_frees_its_inputs() {
        QFETCH(int, priority);
        auto input = std::make_shared<int>(7);
        std::weak_ptr<int> watched = input;
        QByteArray image(1 << 20, 'x');
        std::atomic<bool> started{false};
        std::atomic<bool> never{false};
        JobWatch watch;
        {
            Job<int> job(
                [input = std::move(input), image, &started, &never](const StopToken& stop) {
                    started = true;
                    return spin_until(never, stop) ? -1 : *input + int(image.size());
                },
                JobPriority(priority));
            watch = job.watch();
            QTRY_VERIFY(started.load());
            QVERIFY(!job.ready());
            QVERIFY(image.data_ptr().isShared());  // the job holds a copy
        }
        // Dropped while running: it stops, and its captures go before anyone
        // drops the watch.
        QTRY_VERIFY(watch.finished());
        QVERIFY(watch.ended_by_stop());
        QVERIFY(watched.expired());
        QVERIFY(!image.data_ptr().isShared());
    }

    void value_and_failure_reach_the_caller() {
        const Job<QString> done([](const StopToken&) { return QStringLiteral("value"); });
        QCOMPARE(done.result(), QStringLiteral("value"));
        QVERIFY(done.ready());
        QVERIFY(!done.watch().ended_by_stop());

        const Job<int> failing([](const StopToken&) -> int { throw std::runtime_error("no memory"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.result());
        QVERIFY(failing.ready());
        // Asked again, it fails again: nothing runs twice.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.wait());

        std::atomic<int> runs{0};
        Job<void> counted([&runs](const StopToken&) { ++runs; });
        counted.wait();
        QVERIFY(counted.wait_for(std::chrono::milliseconds(0)));
        QCOMPARE(runs.load(), 1);
    }

    void a_stop_request_reaches_a_running_job() {
        std::atomic<bool> never{false};
        const Job<bool> job([&never](const StopToken& stop) { return spin_until(never, stop); });
        QVERIFY(!job.wait_for(std::chrono::milliseconds(20)));
        job.request_stop();
        QCOMPARE(job.result(), true);
        QVERIFY(job.watch().ended_by_stop());
    }

    void nested_jobs_finish_when_the_cores_are_taken() {
        // Jobs started from pooled threads wait for a free one, or run on
        // the thread that waits for them: more nested jobs than cores, each
        // waited for by a job, must all finish.
        const unsigned outer = usable_cores() + 2;
        std::vector<Job<int>> jobs;
        for (unsigned k = 0; k < outer; ++k)
            jobs.emplace_back([](const StopToken&) {
                std::vector<Job<int>> inner;
                for (int i = 0; i < 4; ++i) inner.emplace_back([i](const StopToken&) { return i; });
                int sum = 0;
                for (const Job<int>& j : inner) sum += j.result();
                return sum;
            });
        for (const Job<int>& job : jobs) QCOMPARE(job.result(), 0 + 1 + 2 + 3);
    }

    void background_jobs_alone_run_below_normal_priority_data() {
        QTest::addColumn<int>("priority");
        QTest::addColumn<bool>("lowered");
        QTest::newRow("normal") << int(JobPriority::normal) << false;
        QTest::newRow("background") << int(JobPriority::background) << true;
    }
    void background_jobs_alone_run_below_normal_priority() {
        QFETCH(int, priority);
        QFETCH(bool, lowered);
        struct Seen {
            bool background = false;
            bool helpers_background = false;
            int nice = 0;
        };
        const Job<Seen> job(
            [](const StopToken&) {
                Seen seen;
                seen.background = is_background_thread();
#if defined(__linux__)
                seen.nice = thread_nice();
#endif
                // Parallel work the job hands out stays at its priority.
                std::atomic<int> background_tasks{0};
                parallel_for(200, 4, [&](size_t) {
                    if (is_background_thread()) ++background_tasks;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                });
                seen.helpers_background = background_tasks == 200;
                return seen;
            },
            JobPriority(priority));
        // Asked for before it started, the job would run on this thread at
        // this thread's priority; here it runs on the pool.
        QVERIFY(job.wait_for(std::chrono::seconds(20)));
        const Seen seen = job.result();
        QCOMPARE(seen.background, lowered);
        QCOMPARE(seen.helpers_background, lowered);
#if defined(__linux__)
        if (lowered) QVERIFY2(seen.nice > thread_nice(), qPrintable(QString::number(seen.nice)));
        else QCOMPARE(seen.nice, thread_nice());
#endif
    }

    void a_waited_for_job_not_yet_started_runs_on_its_waiter() {
        // Every background thread is taken, so a background job started from
        // a pooled thread waits for one; asked for meanwhile, it runs on the
        // thread that asks, at that thread's normal priority.
        std::atomic<unsigned> started{0};
        std::vector<Job<void>> blockers;  // dropped on every way out: they stop
        for (unsigned k = 0; k < usable_cores(); ++k)
            blockers.emplace_back(
                [&started](const StopToken& stop) {
                    ++started;
                    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                JobPriority::background);
        QTRY_COMPARE(started.load(), unsigned(blockers.size()));
        const Job<bool> waiter([](const StopToken&) {
            const Job<bool> queued([](const StopToken&) { return is_background_thread(); }, JobPriority::background);
            return queued.result();
        });
        QVERIFY(waiter.wait_for(std::chrono::seconds(20)));
        QCOMPARE(waiter.result(), false);
        for (const Job<void>& b : blockers) b.request_stop();
        for (const Job<void>& b : blockers) b.wait();
    }

    void run_on_workers_rethrows_what_a_body_throws_data() {
        QTest::addColumn<bool>("caller_throws");
        QTest::addColumn<bool>("helpers_throw");
        QTest::newRow("caller") << true << false;
        QTest::newRow("helpers") << false << true;
        QTest::newRow("both") << true << true;
    }
    void run_on_workers_rethrows_what_a_body_throws() {
        QFETCH(bool, caller_throws);
        QFETCH(bool, helpers_throw);
        const std::thread::id caller = std::this_thread::get_id();
        for (int round = 0; round < 20; ++round) {
            // Helpers still work on the caller's frame after the caller's own
            // run has thrown; the call must not return before they are done.
            std::vector<std::atomic<int>> frame(64);
            std::atomic<int> helpers_started{0}, helpers_done{0};
            QByteArray what;
            try {
                run_on_workers(3, [&] {
                    if (std::this_thread::get_id() == caller) {
                        // Leaves once a helper is at work (helpers that have
                        // not started by then are called off).
                        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (helpers_started.load() == 0 && std::chrono::steady_clock::now() < give_up)
                            std::this_thread::yield();
                        if (caller_throws) throw std::runtime_error("caller");
                        return;
                    }
                    ++helpers_started;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    for (std::atomic<int>& v : frame) ++v;
                    ++helpers_done;
                    if (helpers_throw) throw std::runtime_error("helper");
                });
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
            QCOMPARE(what, QByteArray(caller_throws ? "caller" : "helper"));
            // Every helper that ran has finished with the frame.
            for (const std::atomic<int>& v : frame) QCOMPARE(v.load(), helpers_done.load());
        }
        // The pool's threads serve on after the failures.
        std::atomic<int> runs{0};
        parallel_for(1000, 4, [&](size_t) { ++runs; });
        QCOMPARE(runs.load(), 1000);
    }

#if defined(__linux__)
    void worker_count_follows_the_affinity_mask_data() {
        QTest::addColumn<int>("cpus");
        QTest::newRow("one CPU") << 1;
        QTest::newRow("two CPUs") << 2;
    }
    void worker_count_follows_the_affinity_mask() {
        QFETCH(int, cpus);
        cpu_set_t saved;
        CPU_ZERO(&saved);
        QCOMPARE(sched_getaffinity(0, sizeof saved, &saved), 0);
        if (CPU_COUNT(&saved) < cpus) QSKIP("this process may not run on that many CPUs");
        QCOMPARE(usable_cores(), unsigned(CPU_COUNT(&saved)));
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        QCOMPARE(sched_setaffinity(0, sizeof fewer, &fewer), 0);
        const unsigned restricted = usable_cores();
        const unsigned big_work = workers_for(uint64_t(1) << 30);
        QCOMPARE(sched_setaffinity(0, sizeof saved, &saved), 0);
        QCOMPARE(restricted, unsigned(cpus));
        QCOMPARE(big_work, unsigned(cpus));
        QCOMPARE(usable_cores(), unsigned(CPU_COUNT(&saved)));
    }
#endif

    void task_workers_leave_cores_to_each_other() {
        const unsigned cores = usable_cores();
        QCOMPARE(task_workers_busy(), 0u);
        QCOMPARE(cores_for_one_task(), cores);
        {
            // One task alone, or the last one still running, has every core.
            const TaskWorkerScope one;
            QCOMPARE(task_workers_busy(), 1u);
            QCOMPARE(workers_for(uint64_t(1) << 30), cores);
            std::vector<std::unique_ptr<TaskWorkerScope>> others;
            others.push_back(std::make_unique<TaskWorkerScope>());
            QCOMPARE(cores_for_one_task(), std::max(1u, cores - 1));
            // As many tasks as cores, or more: no splitting.
            while (task_workers_busy() < cores + 2) others.push_back(std::make_unique<TaskWorkerScope>());
            QCOMPARE(workers_for(uint64_t(1) << 30), 1u);
            QCOMPARE(workers_for(1000), 1u);
        }
        QCOMPARE(task_workers_busy(), 0u);
        QCOMPARE(workers_for(uint64_t(1) << 30), cores);
    }
};

QTEST_GUILESS_MAIN(TestJobs)
#include "test_jobs.moc"
