/*
 * Times operations against a running daemon and, for comparison, bare database work, and reduces
 * the samples to a rate and two percentiles. Two drivers do the timing: one gives every connection
 * its own thread and a fixed number of operations, the other lets a group of threads draw numbered
 * jobs from a shared counter. Both collect latencies in microseconds per thread, merge them after
 * the joins and drop the whole result if one operation fails. The registration rows, the write
 * probe and the radio cycle supply the work, and the latency probe runs its query and its cycle
 * through the first driver with a single connection.
 */
#include "daemonFigures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "connectCommandLayout.h"
#include "networkFixture.h"
#include "simPeers.h"
#include "testDatabase.h"

namespace daemonbench {

using protoclient::Bytes;
using protoclient::Connection;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts the caller's vector in place. Latencies are in microseconds and elapsed in seconds, so the
// rate is per second of wall time. With 1000 samples p50 is the entry at index 500 and p99 the one
// at 990; a single sample serves as both. Without samples the result comes back without ok set.
Figures figuresOf(std::vector<double>& latencies, double elapsed)
{
    Figures f;
    if (latencies.empty()) return f;
    std::sort(latencies.begin(), latencies.end());
    f.ok = true;
    f.rate = latencies.size() / elapsed;
    f.p50 = latencies[latencies.size() / 2];
    f.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    return f;
}

// Opens all connections before the clock starts, so neither connecting nor a login done inside
// connect is measured. op gets the connection's index and runs on that connection's thread, so
// anything it shares with other indexes needs its own protection.
Figures measure(const std::function<Connection()>& connect, size_t count, unsigned perConnection, const Operation& op)
{
    std::vector<Connection> connections;
    for (size_t i = 0; i < count; ++i) {
        connections.push_back(connect());
        if (!connections.back().open()) return {};
    }
    // One vector per thread, so samples are stored without a lock and merged only after the joins.
    std::vector<std::vector<double>> latencies(count);
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            latencies[i].reserve(perConnection);
            for (unsigned n = 0; n < perConnection && !failed; ++n) {
                const auto begun = Clock::now();
                if (!op(i, connections[i])) {
                    // The other threads see the flag before their next operation and stop early;
                    // an operation already begun still finishes.
                    failed = true;
                    return;
                }
                latencies[i].push_back(secondsSince(begun) * 1e6);
            }
        });
    for (auto& t : threads) t.join();
    const double elapsed = secondsSince(start);
    if (failed) return {};
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    return figuresOf(all, elapsed);
}

// Calls op once for each number from 0 to count - 1, on whichever thread is free, so a slow job
// does not hold up the others. After a failure no new job is started.
Figures timeEach(unsigned count, size_t threads, const std::function<bool(unsigned)>& op)
{
    std::vector<std::vector<double>> latencies(threads);
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Drawing and advancing the counter is one atomic step, so no number is handed out
            // twice. Each thread ends when it draws a number at or past count.
            for (unsigned k = next++; k < count && !failed; k = next++) {
                const auto begun = Clock::now();
                if (!op(k)) {
                    failed = true;
                    return;
                }
                latencies[t].push_back(secondsSince(begun) * 1e6);
            }
        });
    for (auto& w : workers) w.join();
    const double elapsed = secondsSince(start);
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    if (failed) return {};
    return figuresOf(all, elapsed);
}

// Spreads connections over the users in turn, counting users from 1: with 3 users, connection 4
// gets user 2. users must not be 0.
std::string userFor(size_t connection, unsigned users) { return benchnet::userName(1 + connection % users); }

// Returns the first column of the first row, or -1 for an empty result, so a query whose value can
// itself be -1 would be ambiguous.
long scalar(mysqlpp::Connection& db, const std::string& sql)
{
    mysqlpp::StoreQueryResult rows = db.query(sql).store();
    return rows.empty() ? -1 : static_cast<long>(rows[0][0]);
}

Figures rawRegistrationRows(unsigned cards, size_t threads)
{
    // Each thread needs a session of its own, since a transaction belongs to its session and
    // threads sharing one would mix their statements.
    std::vector<std::unique_ptr<mysqlpp::Connection>> sessions;
    for (size_t t = 0; t < threads; ++t) {
        sessions.push_back(std::make_unique<mysqlpp::Connection>(true));
        testdb::connect(*sessions.back());
    }
    std::atomic<size_t> nextSession{0};
    return timeEach(cards, threads, [&](unsigned k) {
        // timeEach starts new threads, so each begins at SIZE_MAX, takes the next session number
        // on its first card and keeps it. Four threads thus get the sessions 0 to 3.
        thread_local size_t mine = SIZE_MAX;
        if (mine == SIZE_MAX || mine >= sessions.size()) mine = nextSession++;
        mysqlpp::Connection& db = *sessions[mine % sessions.size()];
        const unsigned card = k + 1;
        const unsigned socket = 100000 + k;
        try {
            // All rows of one card go into a single transaction, so a card costs one commit
            // however many statements it takes.
            db.query("start transaction").execute();
            db.query("insert into omc_registration_history select id,host,da_sub_type,remote_da_ip,app_type,user_id,"
                     "card_id,start_time,session_id,now() from omc_registration where id = " +
                     std::to_string(socket))
                .execute();
            db.query("delete from omc_registration where id = " + std::to_string(socket)).execute();
            const std::string id = std::to_string(card);
            // Updates first and inserts only if the UPDATE reports no row. IGNORE keeps an
            // existing key from raising an error at that point.
            if (db.query("update wexl_card_status set connected_user_id = 0, bridge_status = 0, card_status = 1,"
                         "last_connect_time = NOW() where card_id = " + id)
                    .execute()
                    .rows() == 0)
                db.query("insert ignore into wexl_card_status set connected_user_id = 0, bridge_status = 0, "
                         "card_status = 1, last_connect_time = NOW(), card_id = " + id)
                    .execute();
            db.query("select audio_enc_key_id from wexl_card_versions where card_id = " + id).store();
            db.query("insert into wexl_card_versions set card_id = " + id +
                     ", audio_enc_key_id = -1, system_parms_key_id = 1, sw_ver_name = \"bench\", "
                     "sw_ver_install_date = now(), system_parms_install_date = now() on duplicate key update "
                     "audio_enc_key_id = -1, system_parms_key_id = 1, sw_ver_name = \"bench\", "
                     "sw_ver_install_date = now(), system_parms_install_date = now()")
                .execute();
            db.query("insert into wexl_alarms set psap_id = 1, organization_id = 1, alarm_type = 73, "
                     "alarm_description = \"GU Name<bench> GU Id<" + id + "> is connected\", card_id = " + id +
                     ", alarm_level = 3, alarm_source = 1, res_id = 0, alarm_time = now()")
                .execute();
            db.query("commit").execute();
            return true;
        } catch (const std::exception& e) {
            std::printf("raw registration rows of card %u: %s\n", card, e.what());
            // Returning false makes timeEach give up the whole measurement, so no rate is formed
            // from a part of the cards.
            return false;
        }
    });
}

WriteProbe::WriteProbe()
{
    // As the database's root: the table is the bench's own, which no
    // account of the system may create.
    testdb::connectAsRoot(m_db);
    m_db.query("create table if not exists bench_write_probe (id int primary key, n int not null) engine=InnoDB")
        .execute();
    // IGNORE leaves the row of an earlier run in place, so the table can be used again and the
    // UPDATE always has its row.
    m_db.query("insert ignore into bench_write_probe values (1, 0)").execute();
}

// The smallest durable write: one row changed in its own transaction, commit included. All calls
// update the same row, so probes running side by side would wait for each other's row lock.
bool WriteProbe::once()
{
    try {
        m_db.query("start transaction").execute();
        m_db.query("update bench_write_probe set n = n + 1 where id = 1").execute();
        m_db.query("commit").execute();
        return true;
    } catch (const std::exception& e) {
        std::printf("write probe: %s\n", e.what());
        return false;
    }
}

// Meant to run beside other load until the caller sets stop. failed is only ever set to true here,
// so the caller has to start it at false; samples taken before a failure are still returned.
std::vector<double> WriteProbe::until(const std::atomic<bool>& stop, bool& failed)
{
    std::vector<double> latencies;
    while (!stop) {
        const auto begun = Clock::now();
        if (!once()) {
            failed = true;
            break;
        }
        latencies.push_back(secondsSince(begun) * 1e6);
    }
    return latencies;
}

Figures WriteProbe::times(unsigned count)
{
    std::vector<double> latencies;
    const auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        const auto begun = Clock::now();
        if (!once()) return {};
        latencies.push_back(secondsSince(begun) * 1e6);
    }
    return figuresOf(latencies, secondsSince(start));
}

// The disconnect is sent only if the connect got its result, so after a full cycle the two radios
// are free for the next one.
bool radioCycle(simpeers::DispatchApp& app, const std::string& user)
{
    return app.request(simpeers::radioConnect(kCycleRadioA, kCycleRadioB, user), connectcmd::kResult, kLoginWaitMs) &&
           app.request(simpeers::radioDisconnect(kCycleRadioA, kCycleRadioB, user), connectcmd::kResult, kLoginWaitMs);
}

LatencyProbe probeLatency(BenchDaemon& daemon, const std::string& user, const std::string& password,
                          unsigned queries, unsigned cycles)
{
    LatencyProbe p;
    p.query = measure([&daemon] { return daemon.connect(); }, 1, queries, [](size_t, Connection& c) {
        // The app takes over the connection for one query, and it is moved back before returning.
        // Without that, the next round would get an empty, moved-from connection.
        simpeers::DispatchApp app(std::move(c));
        const bool answered = app.query();
        c = std::move(app.connection());
        return answered;
    });
    p.cycle = measure(
        [&] {
            simpeers::DispatchApp app(daemon.connect());
            // Closing after a refused login makes open() false, which is how measure learns of it
            // and returns no figures.
            if (!app.login(user, password, kLoginWaitMs)) app.connection().close();
            return std::move(app.connection());
        },
        1, cycles, [&](size_t, Connection& c) {
            simpeers::DispatchApp app(std::move(c));
            const bool done = radioCycle(app, user);
            c = std::move(app.connection());
            return done;
        });
    return p;
}

}  // namespace daemonbench
