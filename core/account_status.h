#pragma once
// What the service tells about the user's account: plain data that the wizard shows.
#include <string>

namespace ovik::pcsign {

struct AccountStatus {
    bool active = false;
    std::string fullName;  // first name, a blank, last name
    bool canSign = true;
    std::string rrnr;  // national register number, empty when absent
};

}  // namespace ovik::pcsign
