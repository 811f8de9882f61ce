// One case in the hands of several models or processes: a save over another
// model's save is refused, reload_input reads the case as it is now, and
// saves and runs of one case wait for each other instead of mixing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "case_builder.h"
#include "child_process.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "run_cases.h"
#include "run_watch.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_case_lock.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

std::string changed_text(const std::string& path) {
    return "The case file " + path +
           " changed on disk since this model read or last saved it; reload_input() reads it as it is now";
}

bool has_component(torvo_model& m, const std::string& name) {
    for (const std::string& n : m.get_all_components_str())
        if (n == name) return true;
    return false;
}

class shared_case : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(bin + "sample.tvi", path);
        fs::copy_file(bin + "sample.tvo", dir.path("case.tvo"));
    }
    void TearDown() override { inner::save_stage_hook() = nullptr; }

    scratch_dir dir;
    std::string path = dir.path("case.tvi");
};

// The waits of a child process for its parent, through a pipe.
struct channel {
    int ends[2];
    channel() {
        if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
    }
    ~channel() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void send() { (void)!::write(ends[1], "x", 1); }
    // Waits at most the time given (in ms), for ever when it is negative.
    void receive(int limit = -1) {
        pollfd ready{ends[0], POLLIN, 0};
        char c;
        if (::poll(&ready, 1, limit) == 1) (void)!::read(ends[0], &c, 1);
    }
};

}  // namespace

// Model B, opened before model A saved, would lose A's pipe by saving its
// own: it is refused and left as it was, until it reads the case again.
TEST_F(shared_case, a_save_over_another_models_save_is_refused_until_the_case_is_read_again) {
    torvo_model a(path, bin, false), b(path, bin, false);
    a.add_component("Pipe", {1.0f, 1.0f}, "From A");
    a.save_model_input();
    const std::string saved = bytes_of(path);

    b.add_component("Pipe", {2.0f, 2.0f}, "From B");
    const auto memory = state_of(b);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { b.save_model_input(); }), changed_text(path));
    EXPECT_EQ(bytes_of(path), saved);
    EXPECT_EQ(state_of(b), memory);
    EXPECT_TRUE(b.is_modified());

    b.reload_input();
    EXPECT_TRUE(has_component(b, "P From A"));
    EXPECT_FALSE(has_component(b, "P From B"));
    EXPECT_FALSE(b.is_modified());
    b.add_component("Pipe", {2.0f, 2.0f}, "From B");
    b.save_model_input();

    torvo_model c(path, bin, false);
    EXPECT_NE(c.get_component("P From A").get_key(), c.get_component("P From B").get_key());
    // A in turn has to read B's save first.
    a.get_component("P From A").set_comment("later");
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { a.save_model_input(); }), changed_text(path));
    a.reload_input();
    EXPECT_TRUE(has_component(a, "P From B"));
}

// reload_input reads the file at the case path, not the one held open since
// the case was read.
TEST_F(shared_case, reload_input_reads_the_case_as_it_is_now_and_the_model_saves_again) {
    torvo_model a(path, bin, false), b(path, bin, false);
    const std::string pipe = a.get_all_pipes().at(0)->get_complete_name_spec();
    b.get_component(pipe).get_property("Inner diameter").set_scalar(0.625f);
    b.save_model_input();
    a.reload_input();
    EXPECT_EQ(a.get_component(pipe).get_property("Inner diameter").get_scalar_float(), 0.625f);
    a.get_component(pipe).set_comment("after the reload");
    a.save_model_input();
    torvo_model c(path, bin, false);
    EXPECT_EQ(c.get_component(pipe).get_comment(), "after the reload");
    EXPECT_EQ(c.get_component(pipe).get_property("Inner diameter").get_scalar_float(), 0.625f);
}

// A case that is gone, or another case made at its path, is never written
// over by a model that read the old one.
TEST_F(shared_case, a_case_deleted_or_made_anew_under_the_model_is_not_written) {
    const struct {
        const char* what;
        void (*change)(const std::string& path);
        bool exists;
    } cases[] = {
        {"deleted", [](const std::string& p) { fs::remove(p); }, false},
        {"made anew", [](const std::string& p) { delete create_new_torvo_case(p, bin); }, true},
    };
    for (const auto& c : cases) {
        scratch_dir own;
        const std::string p = own.path("case.tvi");
        fs::copy_file(bin + "sample.tvi", p);
        torvo_model m(p, bin, false);
        m.add_component("Pipe", {1.0f, 1.0f}, "Brought back");
        c.change(p);
        const std::string before = c.exists ? bytes_of(p) : "";
        const std::string text = c.exists ? changed_text(p)
                                          : "The case file " + p + " was deleted since this model read or last saved it";
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.save_model_input(); }), text) << c.what;
        EXPECT_EQ(fs::exists(p), c.exists) << c.what;
        if (c.exists) {
            EXPECT_EQ(bytes_of(p), before) << c.what;
        } else {
            EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.reload_input(); }),
                      "Cannot reload the input: the case file " + p + " is gone");
            continue;
        }
        m.reload_input();
        EXPECT_TRUE(m.get_all_components_str().empty()) << c.what;
    }
}

// Runs of the case of two reservoirs.
class shared_case_runs : public testing::Test {
protected:
    float discharge(torvo_model& m) {
        return m.get_component("P Pipe").get_property("Discharge 1").get_series().at(0);
    }
    // Another model narrows the pipe and saves, or runs, the case.
    void narrowed_by_another_model(bool run) {
        torvo_model other(path, bin, false);
        other.get_component("P Pipe").get_property("Inner diameter").set_scalar(0.2f);
        if (run) other.run_steady();
        else other.save_model_input();
    }

    scratch_dir dir;
    case_builder builder{dir.path("two.tvi")};
    std::string path = two_reservoirs(builder);
};

// A run computes the case on disk: a model whose case another model saved
// would get results of inputs it does not hold.
TEST_F(shared_case_runs, a_run_of_a_case_another_model_saved_is_refused) {
    torvo_model a(path, bin, false);
    a.run_steady();
    const float wide = discharge(a);
    narrowed_by_another_model(false);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { a.run_steady(); }), changed_text(path));
    EXPECT_EQ(discharge(a), wide);
    a.reload_input();
    a.run_steady();
    EXPECT_LT(discharge(a), wide);
    // The run's own writes into the case are the model's: it saves again.
    a.get_component("P Pipe").set_comment("after the run");
    EXPECT_NO_THROW(a.save_model_input());
}

// A run or save that waits for another process's hold waits as a run waits
// for its program: the watch lets the caller go meanwhile and may stop the
// wait, which then changes nothing.
TEST_F(shared_case_runs, a_wait_for_another_process_can_be_stopped) {
    const struct {
        const char* what;
        void (*call)(torvo_model&, torvo_run_watch*);
    } cases[] = {
        {"run_steady", [](torvo_model& m, torvo_run_watch* w) { m.run_steady(w); }},
        {"run_unsteady", [](torvo_model& m, torvo_run_watch* w) { m.run_unsteady(w); }},
        {"save_model_input", [](torvo_model& m, torvo_run_watch* w) { m.save_model_input(w); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        torvo_model m(path, bin, false);
        m.switch_to_transient_mode();
        m.get_component("P Pipe").set_comment("waited");
        const auto memory = state_of(m);
        const std::string before = bytes_of(path);
        channel held, go;
        const pid_t child = start_child([&] {
            torvo_case_lock lock(path, nullptr);
            held.send();
            // A wait that cannot be stopped fails the test instead of hanging it.
            go.receive(20000);
            return 0;
        });
        ASSERT_GT(child, 0);
        held.receive();
        test_watch watch([&watch] { return watch.questions > 2; });
        EXPECT_THROW(c.call(m, &watch), torvo_run_stopped);
        EXPECT_EQ(watch.begins, 1);
        EXPECT_EQ(watch.ends, 1);
        EXPECT_EQ(state_of(m), memory);
        EXPECT_EQ(bytes_of(path), before);
        go.send();
        EXPECT_EQ(exit_code_of(child), 0);
        // The same call goes through once the other process let go.
        test_watch patient([] { return false; });
        c.call(m, &patient);
        EXPECT_EQ(torvo_model(path, bin, false).get_component("P Pipe").get_comment(), "waited");
    }
}

// The output beside a case file that was replaced after the model read it
// may hold results of other inputs: the model does not open it.
TEST_F(shared_case_runs, results_of_a_run_on_other_inputs_are_not_opened) {
    torvo_model a(path, bin, false);
    a.run_steady();
    narrowed_by_another_model(true);
    inner::output_file(a).close();
    EXPECT_FALSE(inner::open_output_of(a));
    EXPECT_FALSE(inner::output_file(a).is_open());
    a.reload_input();
    EXPECT_TRUE(inner::output_file(a).is_open());
    EXPECT_EQ(a.get_component("P Pipe").get_property("Inner diameter").get_scalar_float(), 0.2f);
}

// Within one process another model's hold cannot be waited for: it is refused.
TEST_F(shared_case, a_second_model_of_the_process_is_refused_while_the_first_saves) {
    torvo_model a(path, bin, false), b(path, bin, false);
    a.get_all_pipes().at(0)->set_comment("from A");
    b.get_all_pipes().at(0)->set_comment("from B");
    std::string refused;
    inner::save_stage_hook() = [&](const std::string& stage) {
        if (stage == "written") refused = thrown_message<std::runtime_error>([&] { b.save_model_input(); });
    };
    a.save_model_input();
    inner::save_stage_hook() = nullptr;
    EXPECT_EQ(refused, "The case file " + path + " is being saved or run by another model of this process");
    // A's hold is gone with its save.
    b.reload_input();
    b.get_all_pipes().at(0)->set_comment("from B");
    EXPECT_NO_THROW(b.save_model_input());
}

// A FIFO at the lock file's path would hold the save's open until a writer
// came: what is not a regular file there is refused.
TEST_F(shared_case, a_lock_path_that_is_no_regular_file_is_refused) {
    const std::string lock = dir.path(".case.tvi.lock");
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    // A writer of its own keeps an open that would block from blocking.
    const int writer = ::open(lock.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    torvo_model m(path, bin, false);
    m.get_all_pipes().at(0)->set_comment("not saved");
    const std::string before = bytes_of(path);
    const auto memory = state_of(m);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.save_model_input(); }),
              "Cannot lock the case file " + path + ": " + lock + " is not a regular file");
    ::close(writer);
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_EQ(state_of(m), memory);
}

// A process of another user waits for a case held under a private umask,
// instead of being refused the lock file.
TEST_F(shared_case, a_case_held_under_a_private_umask_is_waited_for_by_other_users) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    channel held, go;
    const pid_t holder = start_child([&] {
        ::umask(077);
        const torvo_case_lock lock(path, nullptr);
        held.send();
        go.receive();
        return 0;
    });
    held.receive();
    const pid_t waiter = start_child([&] {
        const uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 10;
        try {
            const torvo_case_lock waiting(path, nullptr, [] { throw std::runtime_error("waits"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what()) == "waits" ? 0 : 11;
        }
        return 12;
    });
    EXPECT_EQ(exit_code_of(waiter), 0);
    go.send();
    EXPECT_EQ(exit_code_of(holder), 0);
}

// A save waits while another process holds the case, and goes on when that
// process lets go or dies; no lock file stays behind.
TEST_F(shared_case, a_save_waits_for_another_process_that_holds_the_case) {
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "dies" : "lets go");
        torvo_model m(path, bin, false);
        m.get_all_pipes().at(0)->set_comment(dies ? "after a death" : "after a release");
        channel held, go;
        const pid_t child = start_child([&] {
            torvo_case_lock lock(path, nullptr);
            held.send();
            go.receive();
            if (dies) ::kill(::getpid(), SIGKILL);
            return 0;
        });
        ASSERT_GT(child, 0);
        held.receive();
        std::atomic<bool> written{false}, let_go{false}, in_order{false};
        inner::save_stage_hook() = [&](const std::string& stage) {
            if (stage != "written") return;
            in_order = let_go.load();
            written = true;
        };
        std::string failure;
        std::thread saving([&] { failure = thrown_message<std::exception>([&] { m.save_model_input(); }); });
        // However long the other process holds the case, the save waits.
        for (int i = 0; i < 20 && !written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        let_go = true;
        go.send();
        saving.join();
        inner::save_stage_hook() = nullptr;
        EXPECT_EQ(failure, "(nothing thrown)");
        EXPECT_TRUE(written && in_order);
        EXPECT_EQ(exit_code_of(child), dies ? 100 + SIGKILL : 0);
        EXPECT_FALSE(fs::exists(dir.path(".case.tvi.lock")));
        torvo_model reopened(path, bin, false);
        EXPECT_EQ(reopened.get_all_pipes().at(0)->get_comment(), dies ? "after a death" : "after a release");
    }
}

// Two processes edit and run one case in turns: each gets the results of
// its own inputs, or the clear refusal of a case the other saved meanwhile.
TEST_F(shared_case_runs, two_processes_running_one_case_never_mix_their_results) {
    const float diameters[2][2] = {{0.2f, 0.3f}, {0.25f, 0.35f}};
    std::map<float, float> expected;
    {
        torvo_model m(path, bin, false);
        for (const auto& own : diameters)
            for (const float d : own) {
                m.get_component("P Pipe").get_property("Inner diameter").set_scalar(d);
                m.run_steady();
                expected[d] = discharge(m);
            }
    }
    const std::string refused = changed_text(path);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        // 1: mixed results, 2: another failure, 3: no run got through.
        children[p] = start_child([&, p] {
            torvo_model m(path, bin, false);
            int runs = 0;
            for (int round = 0; round < 40 && runs < 10; ++round) {
                const float d = diameters[p][round % 2];
                try {
                    m.reload_input();
                    m.get_component("P Pipe").get_property("Inner diameter").set_scalar(d);
                    m.run_steady();
                } catch (const std::exception& e) {
                    if (e.what() != refused) throw;
                    continue;
                }
                if (std::fabs(discharge(m) - expected.at(d)) > 1e-6f * std::fabs(expected.at(d))) return 1;
                ++runs;
            }
            return runs > 0 ? 0 : 3;
        });
        ASSERT_GT(children[p], 0);
    }
    EXPECT_EQ(exit_code_of(children[0]), 0);
    EXPECT_EQ(exit_code_of(children[1]), 0);
}
