// WorkerController.h: runs at most one worker at a time, keeps at most one
// more waiting, decides by priority which of two workers wins, and tells the
// main dialog through its callbacks when a worker starts, finishes or fails.
// It also owns the program's background pool and the UI thread's dispatcher.
//
// Threads: Init, Shutdown, PumpDispatcher, Post, SetPending, Start,
// StartPending, AbortCurrent and the callbacks' registration run on the UI
// thread. A job's finish and failure are handled on the thread that finishes
// or fails it, so the finished, failed and ask-retry callbacks run there and
// must hand their work to the UI thread. One lock guards the current and the
// pending worker and the callbacks; it is never held while a worker's code,
// a callback or a job's abort runs, so a worker that finishes while the UI
// thread aborts it does not deadlock.
//
// An abort in progress answers a failure of the worker being aborted itself:
// no retry question is asked (the UI thread that would answer it is joining
// the worker's thread), and the failure ends nothing further.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/IDispatcher.h"
#include "update/ICLWorker.h"

namespace WorkerController {

using WorkerCallback = std::function<void(std::shared_ptr<Kel::ICLWorker>)>;
// Called with the failed worker's CloseLoaderOnError().
using FailedCallback = std::function<void(bool)>;
// Called with the failure text; true asks for a retry.
using AskRetryCallback = std::function<bool(const char*)>;

// Creates the background pool ("", one thread, kind 5) and the UI dispatcher
// (at most 512 pending calls, exceptions caught as the option
// "system.dispatcher.catch_exception" says), attached to the calling thread.
void Init();
// Releases the UI dispatcher, then ends the pool (its queued jobs run first).
void Shutdown();
// The background pool; null outside Init..Shutdown.
Kel::IDispatcher* GetThreadPool();
// The UI dispatcher; empty outside Init..Shutdown.
std::shared_ptr<Kel::IManualDispatcher> GetUiDispatcher();
// Runs what is queued on the UI dispatcher (the main dialog's timer).
void PumpDispatcher();

void SetStartedCallback(WorkerCallback callback);
void SetFinishedCallback(WorkerCallback callback);
void SetFailedCallback(FailedCallback callback);
void SetAskRetryCallback(AskRetryCallback callback);

// Submits a worker: it runs now, replacing a current worker of lower or equal
// priority (which must agree to be aborted), or waits as the pending worker.
// A refused replacement throws Kel::Exception with an empty message.
void Post(std::shared_ptr<Kel::ICLWorker> worker);
// Makes the worker the pending one, dropping a pending worker of lower or
// equal priority; throws Kel::Exception (empty message) when one of higher
// priority stays.
void SetPending(std::shared_ptr<Kel::ICLWorker> worker);
void ClearPending();
// Makes the worker current and runs it. Starting while another worker is
// current is a fatal stop. An exception that leaves Start leaves no worker
// current.
void Start(std::shared_ptr<Kel::ICLWorker> worker);
// Starts the pending worker when none runs; true when one was started.
bool StartPending();
// True when no worker runs any more: none ran, or the current one agreed and
// its job was aborted (its thread joined). False when it refused. The
// finished and failed callbacks are not called for it by this path.
bool AbortCurrent();
bool AbortCurrentAndStartPending();

bool HasCurrentWorker();
std::shared_ptr<Kel::ICLWorker> GetCurrentWorker();
// The current worker's type, or 0.
uint32_t GetCurrentWorkerType();

// The job of `worker` has finished: when it is still current, it stops being
// current, its OnFinished runs, then the finished callback.
void OnWorkerFinished(const std::shared_ptr<Kel::ICLWorker>& worker);
// Only inside the handler of the exception that failed `worker`. True when
// the caller should retry; false when the failure ended the worker (or it was
// no longer current). A failure that is neither of network nor of file kind
// and that the worker does not handle propagates.
bool OnWorkerFailed(const std::shared_ptr<Kel::ICLWorker>& worker);
// The end of an unhandled failure: when `worker` is current, it stops being
// current and the failed callback is called with its CloseLoaderOnError().
void EndFailedWorker(const std::shared_ptr<Kel::ICLWorker>& worker);

// Test-only: no workers, no callbacks, no pool or dispatcher.
void ResetForTesting();

}  // namespace WorkerController
