#pragma once
// The count of PIN-pad operations in progress. While the user types on a reader's keypad the
// program cannot cancel the login, so restarting or quitting must wait until every such
// operation has ended (on the reader, or by removing the card).
namespace ovik::pcsign::pinpad {

// Read from the GUI thread while workers change it; every change is atomic.
int operationsInProgress();

// Counts one operation for as long as it lives, however the operation ends. A worker owns its
// token; moving it hands the count over without lowering it.
class OperationToken {
  public:
    OperationToken();
    ~OperationToken();
    OperationToken(OperationToken&& other) noexcept;
    OperationToken& operator=(OperationToken&& other) noexcept;
    OperationToken(const OperationToken&) = delete;
    OperationToken& operator=(const OperationToken&) = delete;

  private:
    bool counted_ = true;
};

}  // namespace ovik::pcsign::pinpad
