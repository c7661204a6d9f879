/*
 * Runs three threads around one table of readers keyed by name. The monitor thread blocks in a
 * PC/SC status-change wait, records each reader's state, rescans readers, reads certificates from
 * cards whose ATR matches and queues events. The notifier thread hands the queued events to
 * observers in order, while callers' threads read the table and sign through the PKCS#11 manager.
 * While a monitor runs, only it changes entries, always under table_.mutex. signingMutex_ keeps
 * certificate reads, which refresh slots, apart from signatures and from module initialisation.
 */
#include "card/card_mgr_impl.h"

#include <openssl/crypto.h>

#include <set>
#include <utility>

#include "config/file_logger.h"
#include "core/errors.h"

namespace ovik::pcsign {
namespace pcsc = platform::pcsc;

namespace {

// Name of the PnP pseudo-reader; its entry stays in the table so that the status wait also hears
// of readers being attached or detached.
const std::string kPnp = pcsc::kPnpNotification;

// Bits of a real reader's state whose change is worth a look (IGNORE, UNKNOWN, UNAVAILABLE, EMPTY,
// PRESENT, ATRMATCH, MUTE).
constexpr std::uint32_t kReaderChangeMask = 0x5A7D;
// Bits of the PnP pseudo-reader's state that do not tell of readers coming or going (CHANGED,
// EMPTY, PRESENT, EXCLUSIVE, INUSE, UNPOWERED); the reader count in the high word does.
constexpr std::uint32_t kPnpQuietMask = 0x5B2;

// How often stop() repeats its cancel: a cancel reaches only a wait already in progress, so one
// sent while the monitor is between waits would be lost.
constexpr auto kCancelRepeat = std::chrono::milliseconds(20);

void reportAssertion(const char* where) {
    logMessage(std::string("Assertion failed: ") + where, Error);
}

// Removes the PIN from memory whatever way the signing ends.
class PinWiper {
  public:
    explicit PinWiper(std::string& pin) : pin_(pin) {}
    // OPENSSL_cleanse overwrites the bytes in a way the compiler does not remove; the string keeps
    // its length, and only its content is cleared.
    ~PinWiper() { OPENSSL_cleanse(pin_.data(), pin_.size()); }
    PinWiper(const PinWiper&) = delete;
    PinWiper& operator=(const PinWiper&) = delete;

  private:
    std::string& pin_;
};

}  // namespace

CardMgr& CardMgr::instance() {
    // Created on the first call and destroyed at program exit; its destructor stops the monitor
    // and ends the notifier thread.
    static CardMgrImpl monitor(Pkcs11Mgr::instance());
    return monitor;
}

const std::vector<pcsc::AtrMask>& CardMgrImpl::eidAtrs() {
    static const std::vector<pcsc::AtrMask> atrs = {
        {{0x3B, 0x98, 0x00, 0x40, 0x00, 0xA5, 0x03, 0x01, 0x01, 0x01, 0xAD, 0x13, 0x00},
         {0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {{0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80, 0x31, 0x80, 0x65, 0xB0,
          0x85, 0x04, 0x01, 0x20, 0x12, 0x0F, 0xFF, 0x82, 0x90, 0x00},
         std::vector<std::uint8_t>(20, 0xFF)},
    };
    return atrs;
}

bool CardMgrImpl::isOwnVirtualReader(const std::string& name) {
    // Readers whose names start with these five characters are never monitored and never get a
    // table entry.
    return name.size() >= 5 && name.compare(0, 5, "OvikX") == 0;
}

CardMgrImpl::ReaderState* CardMgrImpl::ReaderTable::get(const std::string& name) {
    // Reads without table_.mutex, which holds only on the monitor thread, since it alone changes
    // entries; on any other thread the call only logs an assertion.
    if (owner.load() != std::this_thread::get_id()) {
        reportAssertion("get");
    }
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

CardMgrImpl::ReaderState& CardMgrImpl::ReaderTable::operator[](const std::string& name) {
    if (owner.load() != std::this_thread::get_id()) {
        reportAssertion("operator []");
    }
    std::lock_guard lock(mutex);
    return entries[name];
}

ReaderId CardMgrImpl::idOf(const ReaderState& state) {
    // The id is the entry's address: std::map nodes do not move, so the id stays the same for as
    // long as the reader stays in the table.
    return static_cast<ReaderId>(reinterpret_cast<std::uintptr_t>(&state));
}

CardMgrImpl::CardMgrImpl(Pkcs11Mgr& pkcs11, Options options) : pkcs11_(pkcs11), options_(options) {
    // The PnP entry is seeded before any monitor runs, and the notifier starts here rather than in
    // start(), so it serves across every start and stop.
    table_.entries.emplace(kPnp, ReaderState{});
    notifierThread_ = std::thread([this] { notifier(); });
}

CardMgrImpl::~CardMgrImpl() {
    // stop() comes first so that no monitor queues events after the notifier is told to end;
    // events still queued at that point may not be delivered.
    stop();
    {
        std::lock_guard lock(wakeMutex_);
        notifierEnd_ = true;
    }
    wakeCondition_.notify_all();
    notifierThread_.join();
}

// ---- start and stop -------------------------------------------------------------------------

void CardMgrImpl::start() {
    std::lock_guard lock(startMutex_);
    if (!running_.load()) {
        // The monitor thread owns the context once it runs; before that it is ours.
        if (pcsc::Result rv = context_.establish(); rv != pcsc::kSuccess) {
            logMessage(
                "PC/SC context unavailable for passive wait: " + pcsc::formatResult(rv) + ".",
                Error);
        }
    }
    {
        // A monitor already running may be reloading the module right now.
        std::lock_guard signingLock(signingMutex_);
        // Runs on every call, also while a monitor is already running; the signing lock keeps it
        // from overlapping a certificate read or a signature.
        pkcs11_.initialize();
    }
    if (!running_.load()) {
        {
            // stop() emptied the table; without the PnP entry a restarted monitor would never
            // hear of readers attached later (and would spin on an empty wait).
            std::lock_guard tableLock(table_.mutex);
            table_.entries.try_emplace(kPnp);
        }
        {
            std::lock_guard stopLock(stopMutex_);
            // Both flags are reset before the thread starts, so a stop request left from the
            // previous run does not end the new monitor at once.
            monitorEnded_ = false;
            stopRequested_ = false;
        }
        running_.store(true);
        monitorThread_ = std::thread([this] { monitor(); });
    }
}

void CardMgrImpl::stop() {
    {
        std::lock_guard lock(startMutex_);
        if (running_.load()) {
            std::unique_lock stopLock(stopMutex_);
            stopRequested_ = true;
            stopCondition_.notify_all();  // ends a retry pause at once
            // The loop ends only on monitorEnded_; the monitor also checks stopRequested_ before
            // each wait, so a cancel sent while it is between waits is covered by that check or by
            // the next repeat.
            while (!monitorEnded_) {
                context_.cancel();
                stopCondition_.wait_for(stopLock, kCancelRepeat, [this] { return monitorEnded_; });
            }
            stopLock.unlock();
            monitorThread_.join();
            running_.store(false);
            // The context is released only after the join, since the monitor thread uses it until
            // it ends.
            context_.release();
        }
    }
    std::lock_guard tableLock(table_.mutex);
    table_.entries.clear();
}

// ---- monitor thread ---------------------------------------------------------------------------

void CardMgrImpl::monitor() {
    table_.owner.store(std::this_thread::get_id());
    try {
        rescanReaders();
        // There is no normal exit: the loop ends only through an exception, which is how stop()
        // ends it via UserCancelledException.
        for (;;) {
            if (waitForChange()) {
                rescanReaders();
            }
        }
    } catch (...) {
        // Cancellation by stop(), or a failure nothing here could mend: the monitor ends.
    }
    table_.owner.store(std::thread::id{});
    {
        std::lock_guard lock(stopMutex_);
        monitorEnded_ = true;
    }
    stopCondition_.notify_all();
}

void CardMgrImpl::pause() {
    std::unique_lock lock(stopMutex_);
    // Returns after options_.retryPause unless a stop is or becomes requested, in which case it
    // throws to end the monitor; the notify in stop() cuts the pause short.
    if (stopCondition_.wait_for(lock, options_.retryPause, [this] { return stopRequested_; })) {
        throw UserCancelledException();
    }
}

bool CardMgrImpl::waitForChange() {
    std::vector<pcsc::ReaderState> states;
    for (const auto& [name, entry] : table_.entries) {
        pcsc::ReaderState s;
        s.reader = name;
        // currentState is the state seen last time, so the wait returns as soon as any reader, or
        // the PnP entry, differs from it.
        s.currentState = entry.state;
        states.push_back(std::move(s));
    }
    {
        std::lock_guard lock(stopMutex_);
        // Checked right before the wait, so a stop that came while the monitor was busy ends it
        // without relying on a cancel.
        if (stopRequested_) {
            throw UserCancelledException();
        }
    }
    pcsc::Result rv = context_.getStatusChange(pcsc::kInfinite, states);
    if (rv == pcsc::kCancelled) {
        throw UserCancelledException();
    }
    if (rv != pcsc::kSuccess) {
        logMessage("SCardGetStatusChangeW failed: " + pcsc::formatResult(rv), Warning);
        // On any other failure the context is renewed, and after a pause true forces a rescan,
        // since readers may have come or gone while the wait was failing.
        reestablishContext();
        pause();
        return true;
    }

    bool result = false;
    for (const auto& s : states) {
        ReaderState* entry = table_.get(s.reader);
        if (entry == nullptr) {
            continue;
        }
        {
            std::lock_guard lock(table_.mutex);
            // Stored before the checks, so the next wait starts from what was seen now, also for
            // changes ignored below.
            entry->state = s.eventState;
        }
        std::uint32_t changed = s.eventState ^ s.currentState;
        if (s.reader == kPnp) {
            // The quiet mask lies within the low 16 bits, so any change of the reader count in the
            // high word, say from 1 reader to 2, always passes this test.
            if ((changed & ~kPnpQuietMask) != 0) {
                result = true;
            }
            continue;
        }
        if ((changed & kReaderChangeMask) == 0) {
            continue;
        }
        result = true;
        // Absent to present queues Inserted and marks the entry for rescanReaders; present to
        // absent with no certificate read queues Gone without one; absent while a certificate is
        // held clears it and queues Gone with it.
        bool wasPresent = (s.currentState & pcsc::kStatePresent) != 0;
        bool isPresent = (s.eventState & pcsc::kStatePresent) != 0;
        if (!wasPresent && isPresent) {
            {
                std::lock_guard lock(table_.mutex);
                entry->unexamined = true;
            }
            queueEvent(EventKind::Inserted, idOf(*entry));
        } else if (wasPresent && !isPresent && !entry->certificate) {
            // Whoever waits for this card to be read (the insert-card dialog) must hear that it
            // is gone, also when it left before it was read.
            queueEvent(EventKind::Gone, idOf(*entry));
        } else if (!isPresent && entry->certificate) {
            logMessage("Ejection; card not present for reader: " + s.reader, Debug);
            CertPtr old;
            {
                std::lock_guard lock(table_.mutex);
                old = std::exchange(entry->certificate, nullptr);
            }
            queueEvent(EventKind::Gone, idOf(*entry), std::move(old));
        }
    }
    return result;
}

void CardMgrImpl::reestablishContext() {
    // The old context is released whether or not the resource manager still accepts it: keeping
    // a valid one while making a new one would leak one context per failed wait.
    if (!context_.isValid()) {
        context_.release();
    }
    if (pcsc::Result rv = context_.establish(); rv != pcsc::kSuccess) {
        logMessage("PC/SC context unavailable for passive wait: " + pcsc::formatResult(rv) + ".",
                   Warning);
    }
}

void CardMgrImpl::rescanReaders() {
    std::vector<std::string> listed;
    if (context_.listReaders(listed) != pcsc::kSuccess) {
        return;  // no reader attached, or no service: the table stays as it is
    }
    std::set<std::string> current;
    for (const auto& name : listed) {
        if (isOwnVirtualReader(name)) {
            continue;
        }
        table_[name];
        current.insert(name);
    }

    // Entries leave the table before observers hear of it, so that an observer asking back
    // (isPresent, getCertificates) never finds a card it was told is gone.
    std::vector<std::string> gone;
    std::vector<CardEvent> goneEvents;
    for (auto& [name, entry] : table_.entries) {
        if (name == kPnp || current.count(name) != 0) {
            continue;
        }
        logMessage("Ejection; removed reader: " + name, Debug);
        // The id and certificate are taken now, while the entry still exists; Gone with a
        // certificate reaches observers as ejected, and Gone without one as removed.
        goneEvents.push_back(CardEvent{EventKind::Gone, idOf(entry), entry.certificate});
        gone.push_back(name);
    }
    if (!gone.empty()) {
        std::lock_guard lock(table_.mutex);
        for (const auto& name : gone) {
            table_.entries.erase(name);
        }
    }
    for (auto& event : goneEvents) {
        queueEvent(event.kind, event.readerId, std::move(event.certificate));
    }

    // Holds fresh states for the current readers only, so the ATR check reports each card as it is
    // now; the PnP entry is left out.
    std::vector<pcsc::ReaderState> states;
    for (const auto& name : current) {
        pcsc::ReaderState s;
        s.reader = name;
        states.push_back(std::move(s));
    }
    if (context_.locateCardsByAtr(eidAtrs(), states) != pcsc::kSuccess) {
        return;
    }
    for (const auto& s : states) {
        ReaderState* entry = table_.get(s.reader);
        bool unexamined = false;
        if (entry != nullptr) {
            std::lock_guard lock(table_.mutex);
            // The flag is read and cleared in one step, so Unreadable for a non-matching card goes
            // out once per insertion.
            unexamined = std::exchange(entry->unexamined, false);
        }
        if ((s.eventState & pcsc::kStateAtrMatch) != 0) {
            logMessage("Insertion; ATR match for reader: " + s.reader, Debug);
            // A matching card is read again on every rescan; readCertificate announces nothing
            // when the certificate is the same.
            readCertificate(s.reader);
            continue;
        }
        if (entry != nullptr && !entry->certificate && unexamined) {
            // Not an eID card (a bank card): nothing will be read, which is a failed read to
            // those waiting for one.
            logMessage("Insertion; no ATR match for reader: " + s.reader, Debug);
            queueEvent(EventKind::Unreadable, idOf(*entry));
            continue;
        }
        // A certificate held for a card that no longer matches is dropped and announced as
        // ejected.
        if (entry != nullptr && entry->certificate) {
            logMessage("Ejection; no ATR match for reader: " + s.reader, Debug);
            CertPtr old;
            {
                std::lock_guard lock(table_.mutex);
                old = std::exchange(entry->certificate, nullptr);
            }
            queueEvent(EventKind::Gone, idOf(*entry), std::move(old));
        }
    }
}

void CardMgrImpl::readCertificate(const std::string& name) {
    ReaderState* entry = table_.get(name);
    if (entry == nullptr) {
        return;
    }
    const ReaderId id = idOf(*entry);
    std::lock_guard signingLock(signingMutex_);
    try {
        // The PnP entry never has a slot, so the slot map is refreshed on every read: the module
        // is reloaded here, never while a signature is in progress (the signing lock).
        std::vector<std::string> names;
        {
            std::lock_guard lock(table_.mutex);
            for (auto& [readerName, state] : table_.entries) {
                names.push_back(readerName);
                // Every slot is cleared before the refresh, so a reader missing from the new map
                // keeps no stale slot.
                state.slot.reset();
            }
        }
        SlotMap slots = pkcs11_.getSlots(names);
        {
            std::lock_guard lock(table_.mutex);
            for (const auto& [readerName, slot] : slots) {
                if (auto it = table_.entries.find(readerName); it != table_.entries.end()) {
                    it->second.slot = slot;
                }
            }
        }
        // For example, a reader the module does not list has no slot after the refresh; the throw
        // goes to the catch below, which reports the card as unreadable or ejected.
        if (!entry->slot) {
            throw CardErrorException("Card error", kCardListSlots);
        }
        const SlotId slot = *entry->slot;
        if (!entry->pinpad) {
            bool pinpad = pkcs11_.isPinpadSlot(slot);
            std::lock_guard lock(table_.mutex);
            entry->pinpad = pinpad;
        }
        CertPtr fresh = pkcs11_.getCertificate(slot);
        if (!fresh) {
            throw CardErrorException("Card error", kCardReadCertificate);
        }
        if (CertPtr old = entry->certificate) {
            // The same card read again, as happens on every rescan with a match, so no event is
            // queued.
            if (old->isSame(fresh)) {
                logMessage("Same certifcate present for reader: " + name, Debug);
                return;
            }
            logMessage("Ejecting previous certifcate for reader: " + name, Debug);
            // A different certificate in the same reader: the old one is queued as gone before the
            // new one is queued as recognised.
            queueEvent(EventKind::Gone, id, std::move(old));
        }
        logMessage("Got new certifcate for reader: " + name, Debug);
        {
            std::lock_guard lock(table_.mutex);
            entry->certificate = fresh;
        }
        queueEvent(EventKind::Recognized, id, std::move(fresh));
    } catch (...) {
        logMessage("Couldn't read certificate for reader: " + name, Error);
        CertPtr old;
        {
            std::lock_guard lock(table_.mutex);
            old = std::exchange(entry->certificate, nullptr);
        }
        if (old) {
            queueEvent(EventKind::Gone, id, std::move(old));
        } else {
            queueEvent(EventKind::Unreadable, id);
        }
    }
}

// ---- callers' side -----------------------------------------------------------------------------

std::vector<CertPtr> CardMgrImpl::getCertificates() {
    std::vector<CertPtr> certificates;
    std::lock_guard lock(table_.mutex);
    for (const auto& [name, entry] : table_.entries) {
        if (entry.certificate) {
            certificates.push_back(entry.certificate);
        }
    }
    return certificates;
}

bool CardMgrImpl::getPinpadState(const CertPtr& certificate) {
    std::lock_guard lock(table_.mutex);
    for (const auto& [name, entry] : table_.entries) {
        if (entry.certificate && entry.certificate->isSame(certificate)) {
            return entry.pinpad.value_or(false);
        }
    }
    return false;
}

bool CardMgrImpl::isPresent(const CertPtr& certificate) {
    std::lock_guard lock(table_.mutex);
    for (const auto& [name, entry] : table_.entries) {
        if (entry.certificate && entry.certificate->isSame(certificate)) {
            return true;
        }
    }
    return false;
}

SlotId CardMgrImpl::getSlot(const CertPtr& certificate) {
    std::lock_guard lock(table_.mutex);
    for (const auto& [name, entry] : table_.entries) {
        if (entry.certificate && entry.certificate->isSame(certificate)) {
            if (entry.slot) {
                return *entry.slot;
            }
            // Reached when a later slot refresh left this reader without a slot; the signature
            // goes on with kNoSlot.
            reportAssertion("getSlot");
            return kNoSlot;
        }
    }
    throw UserCancelledException();  // the card was removed
}

std::string CardMgrImpl::signHash(const CertPtr& certificate, ByteView hash, std::string pin) {
    // Declared before the lock, so the PIN is wiped after the lock is released, on return and on
    // exception alike.
    PinWiper wiper(pin);
    std::lock_guard signingLock(signingMutex_);
    SlotId slot = getSlot(certificate);
    return pkcs11_.signHash(slot, hash, pin);
}

std::string CardMgrImpl::signHashPinpad(const CertPtr& certificate, ByteView hash) {
    std::lock_guard signingLock(signingMutex_);
    SlotId slot = getSlot(certificate);
    // The lock is held while the reader waits for the PIN, so certificate reads and other
    // signatures wait just as long.
    return pkcs11_.signHashPinpad(slot, hash);
}

// ---- notifier ------------------------------------------------------------------------------

void CardMgrImpl::addObserver(CardObserver* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.push_back(observer);
}

void CardMgrImpl::removeObserver(CardObserver* observer) {
    // A delivery in progress holds observerMutex_, so no callback of the removed observer is still
    // running once this returns.
    std::lock_guard lock(observerMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (*it == observer) {
            observers_.erase(it);
            return;
        }
    }
}

void CardMgrImpl::queueEvent(EventKind kind, ReaderId readerId, CertPtr certificate) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(CardEvent{kind, readerId, std::move(certificate)});
    }
    {
        std::lock_guard lock(wakeMutex_);
        // wake_ keeps a notification sent while the notifier is delivering from being lost, since
        // its wait predicate sees the flag.
        wake_ = true;
    }
    wakeCondition_.notify_one();
}

void CardMgrImpl::notifier() {
    noitifyObservers();
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wakeCondition_.wait(lock, [this] { return wake_ || notifierEnd_; });
            if (notifierEnd_) {
                return;
            }
            wake_ = false;
        }
        noitifyObservers();
    }
}

void CardMgrImpl::noitifyObservers() {
    std::deque<CardEvent> events;
    {
        std::lock_guard lock(queueMutex_);
        // The queue is swapped out under queueMutex_ so that queueEvent never waits for observer
        // callbacks; events queued in the meantime go out on the next wake.
        events.swap(queue_);
    }
    if (events.empty()) {
        return;
    }
    std::lock_guard lock(observerMutex_);
    // Events go out one by one, each to every observer in the order added: with events A and B and
    // observers X and Y, the calls are X(A), Y(A), X(B), Y(B).
    for (const auto& event : events) {
        for (CardObserver* observer : observers_) {
            try {
                deliver(*observer, event);
            } catch (const std::exception& e) {
                // One faulty observer must not silence the others or end the notifier.
                logMessage(std::string("Card observer failed: ") + e.what(), Error);
            } catch (...) {
                logMessage("Card observer failed", Error);
            }
        }
    }
}

void CardMgrImpl::deliver(CardObserver& observer, const CardEvent& event) {
    switch (event.kind) {
        case EventKind::Inserted:
            observer.inserted(event.readerId);
            return;
        case EventKind::Recognized:
            observer.recognized(event.readerId, event.certificate);
            return;
        case EventKind::Unreadable:
            observer.unreadable(event.readerId);
            return;
        case EventKind::Gone:
            // Gone carries a certificate only when one had been read, so observers hear ejected
            // for a recognised card and removed otherwise.
            if (event.certificate) {
                observer.ejected(event.readerId, event.certificate);
            } else {
                observer.removed(event.readerId);
            }
            return;
    }
    reportAssertion("noitifyObservers");
}

}  // namespace ovik::pcsign
