#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card/card_mgr.h"
#include "card/pkcs11_mgr.h"
#include "platform/pcsc.h"

namespace ovik::pcsign {

// Threads: the monitor thread makes every PC/SC call, every table write and every card read; the
// notifier thread makes every observer call; callers of the interface only read the table or sign.
class CardMgrImpl final : public CardMgr {
  public:
    struct Options {
        // Pause after a failed status-change wait before the next try.
        std::chrono::milliseconds retryPause{500};
    };

    explicit CardMgrImpl(Pkcs11Mgr& pkcs11) : CardMgrImpl(pkcs11, Options{}) {}
    CardMgrImpl(Pkcs11Mgr& pkcs11, Options options);
    ~CardMgrImpl() override;
    CardMgrImpl(const CardMgrImpl&) = delete;
    CardMgrImpl& operator=(const CardMgrImpl&) = delete;

    void start() override;
    void stop() override;
    std::vector<CertPtr> getCertificates() override;
    bool getPinpadState(const CertPtr& certificate) override;
    std::string signHash(const CertPtr& certificate, ByteView hash, std::string pin) override;
    std::string signHashPinpad(const CertPtr& certificate, ByteView hash) override;
    bool isPresent(const CertPtr& certificate) override;
    void addObserver(CardObserver* observer) override;
    void removeObserver(CardObserver* observer) override;

    // The two eID card families.
    static const std::vector<platform::pcsc::AtrMask>& eidAtrs();
    // Readers of our own virtual reader service, never monitored.
    static bool isOwnVirtualReader(const std::string& name);

  private:
    struct ReaderState {
        CertPtr certificate;
        std::uint32_t state = 0;  // last event state, the current state of the next wait
        std::optional<bool> pinpad;
        std::optional<SlotId> slot;
        // A card arrived and the rescan has not yet told whether it is an eID card.
        bool unexamined = false;
    };

    // Reader name to state, always with the PnP pseudo-reader. Every write takes the lock; the
    // monitor thread (the owner) may read without it.
    struct ReaderTable {
        std::mutex mutex;  // lock order: after signingMutex_; nothing is taken while held
        std::map<std::string, ReaderState> entries;
        std::atomic<std::thread::id> owner{};

        // Owner only: the entry, or null.
        ReaderState* get(const std::string& name);
        // Owner only: the entry, added empty (under the lock) when absent.
        ReaderState& operator[](const std::string& name);
    };

    enum class EventKind { Inserted = 0, Recognized = 1, Unreadable = 2, Gone = 3 };
    struct CardEvent {
        EventKind kind;
        ReaderId readerId;
        CertPtr certificate;
    };

    void monitor();
    bool waitForChange();
    void reestablishContext();
    void rescanReaders();
    void readCertificate(const std::string& name);
    SlotId getSlot(const CertPtr& certificate);
    // Sleeps for the retry pause; throws UserCancelledException when stop() asks to end.
    void pause();

    void queueEvent(EventKind kind, ReaderId readerId, CertPtr certificate = nullptr);
    void notifier();
    void noitifyObservers();
    static void deliver(CardObserver& observer, const CardEvent& event);

    static ReaderId idOf(const ReaderState& state);

    Pkcs11Mgr& pkcs11_;
    const Options options_;

    ReaderTable table_;
    platform::pcsc::Context context_;
    // Serialises every use of the card: reading on the monitor thread, signing on callers'.
    // Lock order: after startMutex_; the table lock may be taken while it is held.
    std::mutex signingMutex_;
    // Serialises start and stop. Lock order: first; signingMutex_ (start) and stopMutex_ (stop)
    // are taken while it is held.
    std::mutex startMutex_;
    std::atomic<bool> running_{false};
    std::thread monitorThread_;

    // Stop handshake. Lock order: last.
    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool monitorEnded_ = false;
    bool stopRequested_ = false;

    // Lock order: observerMutex_ may be held while callbacks run; callbacks take no lock of ours.
    std::mutex observerMutex_;
    std::vector<CardObserver*> observers_;
    std::mutex queueMutex_;  // lock order: leaf
    std::deque<CardEvent> queue_;
    std::mutex wakeMutex_;  // lock order: leaf
    std::condition_variable wakeCondition_;
    bool wake_ = false;
    bool notifierEnd_ = false;
    std::thread notifierThread_;
};

}  // namespace ovik::pcsign
