#include "records/bench_status.h"

#include "records/factory_history.h"

#include <QSysInfo>
#include <algorithm>
#include <chrono>

namespace records {

namespace {

// At most one write a second while a run goes on; a start and an end at once.
constexpr auto kPeriod = std::chrono::seconds(1);
// A server that is gone is tried again this long after a failure.
constexpr auto kRetry = std::chrono::seconds(5);
// The destructor waits this long for the last write (the idle state).
constexpr auto kLastWrite = std::chrono::seconds(3);

} // namespace

struct BenchStatusPublisher::Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    BenchStatus state;
    bool dirty = false;
    bool urgent = false;
    bool stop = false;
    bool writing = false;
    bool failed = false; // the last write failed: nothing to wait for at the end
    QString lastError;
    int writes = 0;
    // Made here, used only by the writer thread, cut from the destructor.
    std::unique_ptr<FactoryHistory> server;
};

BenchStatus StatusOf(const RunRecord& r)
{
    BenchStatus s;
    s.running = r.outcome == RunOutcome::Running;
    s.kind = r.kind;
    s.hasKind = true;
    s.factoryNumber = r.plc.factoryNumber;
    s.runId = r.id;
    s.started = r.started;
    const bool test = r.kind == RunKind::Test;
    const double done = test ? double(r.checks.size()) : double(r.points.size());
    s.progress = std::clamp(done / (test ? kTestChecks : kVerificationPoints), 0.0, 1.0);
    if (test && !r.checks.empty())
        s.phase = r.checks.back().name;
    else if (!test && !r.points.empty())
        s.phase = r.points.back().name;
    if (!s.running) {
        s.lastOutcome = r.outcome;
        s.lastEnded = r.ended;
    }
    return s;
}

BenchStatusPublisher::BenchStatusPublisher(FactorySettings settings, QString programVersion, QString host)
    : shared_(std::make_shared<Shared>())
{
    BenchStatus& s = shared_->state;
    s.station = settings.station;
    s.host = host.isEmpty() ? QSysInfo::machineHostName() : host;
    s.programVersion = programVersion;
    // The bench says it is there (idle) as soon as it starts.
    shared_->dirty = shared_->urgent = true;
    shared_->server = std::make_unique<FactoryHistory>(std::move(settings));
    thread_ = std::thread(&BenchStatusPublisher::Loop, shared_);
}

BenchStatusPublisher::~BenchStatusPublisher()
{
    std::unique_lock lock(shared_->mutex);
    // The last state (idle after a run) gets a short chance to reach the server.
    auto settled = [&] { return !shared_->writing && (!shared_->dirty || shared_->failed); };
    shared_->wake.wait_for(lock, kLastWrite, settled);
    shared_->stop = true;
    lock.unlock();
    shared_->wake.notify_all();
    // A server that stopped answering mid-write must not hold the program's exit.
    shared_->server->Abort();
    thread_.join();
}

void BenchStatusPublisher::RunChanged(const RunRecord& record)
{
    BenchStatus next = StatusOf(record);
    {
        std::lock_guard lock(shared_->mutex);
        BenchStatus& s = shared_->state;
        const bool edge = s.running != next.running || s.runId != next.runId;
        next.station = s.station;
        next.host = s.host;
        next.programVersion = s.programVersion;
        if (next.running) {
            // The last finished run stays on the tile while the next one goes.
            next.lastOutcome = s.lastOutcome;
            next.lastEnded = s.lastEnded;
        }
        s = std::move(next);
        shared_->dirty = true;
        shared_->urgent = shared_->urgent || edge;
    }
    shared_->wake.notify_all();
}

QString BenchStatusPublisher::LastError() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->lastError;
}

int BenchStatusPublisher::Writes() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->writes;
}

void BenchStatusPublisher::Loop(std::shared_ptr<Shared> shared)
{
    FactoryHistory& server = *shared->server;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastWrite = Clock::now() - kPeriod;
    Clock::time_point retryAt = Clock::now();
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // Heartbeat: a running bench writes once a second even without news,
        // so the view can tell a bench that stopped answering.
        const auto due = std::max(retryAt, lastWrite + kPeriod);
        shared->wake.wait_until(lock, shared->urgent ? retryAt : due, [&] {
            return shared->stop || (shared->dirty && shared->urgent && Clock::now() >= retryAt);
        });
        if (shared->stop) {
            // The connection goes on the thread that opened it.
            lock.unlock();
            server.Disconnect();
            return;
        }
        const bool heartbeat = shared->state.running && Clock::now() >= due;
        if (!shared->dirty && !heartbeat)
            continue;
        if (Clock::now() < retryAt || (!shared->urgent && Clock::now() < due))
            continue;
        const BenchStatus state = shared->state;
        shared->dirty = shared->urgent = false;
        shared->writing = true;
        lock.unlock();
        QString error;
        const bool ok = server.WriteStatus(state, &error);
        lock.lock();
        shared->writing = false;
        shared->failed = !ok;
        lastWrite = Clock::now();
        if (ok) {
            ++shared->writes;
            shared->lastError.clear();
        } else {
            shared->lastError = error;
            retryAt = lastWrite + kRetry;
            // Live or absent: what failed is not kept, only the newest state is tried later.
            shared->dirty = true;
        }
        shared->wake.notify_all();
    }
}

} // namespace records
