// Threads that each work through whole tasks side by side (the report's
// file workers, one file at a time). While they are at it, parallel work
// inside one task spreads only over the cores they leave free, so that the
// cores are not oversubscribed; once fewer tasks are in flight than cores,
// the parallel work of those still running takes the rest.
#pragma once

namespace lumen {

// Marks the calling thread as busy with a whole task for its lifetime.
class TaskWorkerScope {
public:
    TaskWorkerScope();
    ~TaskWorkerScope();
    TaskWorkerScope(const TaskWorkerScope&) = delete;
    TaskWorkerScope& operator=(const TaskWorkerScope&) = delete;
};

// Threads inside a TaskWorkerScope now.
unsigned task_workers_busy();

// Threads worth using for the parallel work of one task: the usable cores
// less the other busy task workers, at least 1.
unsigned cores_for_one_task();

}  // namespace lumen
