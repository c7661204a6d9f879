// The middleware stand-in on real PC/SC: its token is there only while the card emulator's card
// sits in the vpcd reader, and pulling the card during a PIN-pad login ends the login as a
// removal. Needs pcscd (scripts/peers) and runs under the pcscd resource lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "card/pkcs11_mgr_impl.h"
#include "pkcs11_support.h"

extern char** environ;

namespace ovik::pcsign {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::TempDir;

constexpr const char* kReader = "Virtual PCD 00 00";  // scripts/peers' default vpcd reader
constexpr const char* kPort = "35963";

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// The card emulator as a child process, steered by lines on its standard input.
class CardSim {
  public:
    CardSim() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {SCRIVO_CARD_SIM_PATH, kPort, "eid1", "--removed", nullptr};
        int rc = posix_spawn(&pid_, SCRIVO_CARD_SIM_PATH, &actions, nullptr,
                             const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start the card emulator");
        }
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~CardSim() {
        std::fclose(to_);  // end of input: the card leaves and the emulator ends
        std::fclose(from_);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    CardSim(const CardSim&) = delete;
    CardSim& operator=(const CardSim&) = delete;

    std::string command(const std::string& line) {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char buf[256] = {};
        if (!std::fgets(buf, sizeof(buf), from_)) {
            return "eof";
        }
        std::string reply(buf);
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) {
            reply.pop_back();
        }
        return reply;
    }

  private:
    pid_t pid_ = 0;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

class PcscModule : public ::testing::Test {
  protected:
    // Per test, not per suite: a pcscd that cannot start must fail the test, not skip it.
    void SetUp() override {
        ASSERT_EQ(sh(std::string(SCRIVO_SOURCE_DIR) + "/scripts/peers start >/dev/null"), 0);
        testing::CertSpec spec;
        cert_ = testing::makeCert(spec);
        testing::writeFile(dir_.file("auth.pem"), cert_.pem);
        testing::writeFile(dir_.file("auth.key"), cert_.keyPem);
        testing::writeFile(dir_.file("sim.conf"), std::string("[slot]\nreader = ") + kReader +
                                                      "\ncert = auth.pem\nkey = auth.key\n"
                                                      "pinpad = yes\npinpad_script = hold\n");
        setenv("SCRIVO_SIM_PKCS11_CONFIG", dir_.file("sim.conf").c_str(), 1);
        slot_ = mgr_.getSlots({kReader}).at(kReader);
    }

    void TearDown() override {
        sh(std::string(SCRIVO_SOURCE_DIR) + "/scripts/peers stop >/dev/null");
    }

    bool present() {
        try {
            return mgr_.getCertificate(slot_)->der == cert_.der;
        } catch (const CardErrorException&) {
            return false;
        }
    }
    // pcscd asks vpcd for the card every few hundred milliseconds.
    bool waitPresent(bool wanted) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            if (present() == wanted) {
                return true;
            }
        }
        return false;
    }

    TempDir dir_;
    testing::TestCert cert_;
    Pkcs11MgrImpl mgr_{SCRIVO_SIM_PKCS11_PATH};
    SlotId slot_ = kNoSlot;
};

TEST_F(PcscModule, TokenIsPresentOnlyWhileTheCardIsInTheReader) {
    CardSim card;
    EXPECT_FALSE(present());
    ASSERT_EQ(card.command("insert"), "ok");
    EXPECT_TRUE(waitPresent(true));
    ASSERT_EQ(card.command("remove"), "ok");
    EXPECT_TRUE(waitPresent(false));
}

TEST_F(PcscModule, PullingTheCardDuringPinpadLoginIsACancellation) {
    CardSim card;
    ASSERT_EQ(card.command("insert"), "ok");
    ASSERT_TRUE(waitPresent(true));
    auto login = std::async(std::launch::async, [&]() -> std::string {
        try {
            mgr_.signHashPinpad(slot_, bytes(std::string(32, 'h')));
            return "signed";
        } catch (const UserCancelledException& e) {
            return "cancelled '" + e.getMessage() + "'";
        } catch (const OvikException& e) {
            return "other " + e.getMessage();
        }
    });
    EXPECT_EQ(login.wait_for(300ms), std::future_status::timeout);  // waiting for the PIN pad
    ASSERT_EQ(card.command("remove"), "ok");
    ASSERT_EQ(login.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(login.get(), "cancelled 'Card error'");
}

}  // namespace
}  // namespace ovik::pcsign
