#pragma once
// The application's calls into the card subsystem (card monitor, certificate cache, PIN-pad
// counter), gathered in one unit so that start-up, exit and the tray reach it the same way.
namespace ovik::pcsign {

class CardObserver;

// Number of PIN-pad operations in progress (read atomically).
int pinpadOperationsInProgress();
// Starts the card monitor with the application as an observer; stops it.
void startCardMonitor(CardObserver* observer);
void stopCardMonitor(CardObserver* observer);
// Whether the cache holds a wallet identity; forgets its session and certificate.
bool forgetCachedWalletIdentity();

}  // namespace ovik::pcsign
