#pragma once
// The broker's own service: the plug-in's certificate request, made on its behalf outside the
// sandbox.
#include <cstdint>
#include <functional>
#include <string>

#include "broker/service_manager.h"

namespace ovik::pcsign::broker {

inline constexpr std::uint32_t kDisplayMessageId = 6;
inline constexpr const char* kDisplayMessageReply = "OK button was selected.";
inline constexpr const char* kNoServiceText = "Couldn't connect to the service";
inline constexpr const char* kNoServiceCaption = "scrivo plugin";
// What the certificate request returns when scrivo cannot be reached.
inline constexpr int kRetrieveUnreachable = 3;

// Arguments: the plug-in's window handle (integer), a text (not used). Reply: one text.
class DisplayMessageService final : public Service {
  public:
    using Retrieve = std::function<int(std::uint64_t window)>;
    using ShowBox = std::function<void(std::uint64_t window, const std::string& text,
                                       const std::string& caption)>;
    DisplayMessageService(Retrieve retrieve, ShowBox showBox)
        : retrieve_(std::move(retrieve)), showBox_(std::move(showBox)) {}

    bool serve(const Message& request, Message& reply, ChannelHost& host) override;

  private:
    Retrieve retrieve_;
    ShowBox showBox_;
};

}  // namespace ovik::pcsign::broker
