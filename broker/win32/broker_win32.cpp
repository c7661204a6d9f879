// The broker's two threads on Windows: the main thread waits on the parent process and on the
// channel thread while dispatching its window messages.
#include <windows.h>

#include <thread>

#include "broker/broker.h"
#include "broker/session.h"
#include "broker/win32/pipe_host.h"

namespace ovik::pcsign::broker {
namespace {

struct Events {
    UniqueHandle ready{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle failure{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};   // main -> channel thread
    UniqueHandle ended{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // channel thread -> main
};

// Waits for the plug-in: the --proc process, and no other. Anyone may open the channel's name
// first; such a client is dropped and the broker waits on, so that nothing it sends is served
// and no handle goes anywhere on its behalf.
bool waitForPlugin(HANDLE pipe, DWORD pluginPid, HANDLE stop) {
    for (;;) {
        if (!waitForClient(pipe, stop)) {
            return false;
        }
        ULONG client = 0;
        if (::GetNamedPipeClientProcessId(pipe, &client) && client == pluginPid) {
            return true;
        }
        ::DisconnectNamedPipe(pipe);
    }
}

void channelThread(UniqueHandle& pipe, DWORD parentPid, const std::wstring& name,
                   const BrokerServices& services, Events& events) {
    // The right to put handles into the plug-in's process is asked for only now that it is the
    // pipe's client. The broker's handle on it (synchronisation) keeps its id from being reused.
    UniqueHandle plugin;
    if (waitForPlugin(pipe.get(), parentPid, events.stop.get())) {
        plugin.reset(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, parentPid));
    }
    if (!plugin) {
        ::SetEvent(events.failure.get());
        ::SetEvent(events.ended.get());
        return;
    }
    {
        PipeHost host(std::move(pipe), std::move(plugin), events.stop.get(), name);
        serveSession(host, services, [&events] { ::SetEvent(events.ready.get()); });
    }
    ::SetEvent(events.ended.get());
}

// An idle channel thread leaves at once; one still serving (a request waiting for scrivo, a box
// on screen) is not waited for, since the plug-in it served is gone.
int finish(std::thread& channel, Events& events, int code) {
    ::SetEvent(events.stop.get());
    if (::WaitForSingleObject(events.ended.get(), 2000) == WAIT_OBJECT_0) {
        channel.join();
        return code;
    }
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace

int runBroker(std::string_view commandLine, const BrokerServices& services) {
    Events events;
    auto args =
        readStartUp(events.ready && events.failure && events.stop && events.ended, commandLine);
    if (!args) {
        return 1;
    }
    // Waited on only; the right to duplicate handles into it comes once it proved to be the client.
    UniqueHandle parent(::OpenProcess(SYNCHRONIZE, FALSE, args->parentPid));
    if (!parent) {
        return 1;
    }
    std::wstring name = L"\\\\.\\pipe\\" + platform::win32::widen(args->channelName);
    UniqueHandle pipe = args->channelName.empty() ? UniqueHandle() : createChannelPipe(name);
    if (!pipe) {
        return 1;
    }
    std::thread channel;
    if (!startChannelThread(channel, channelThread, std::ref(pipe),
                            static_cast<DWORD>(args->parentPid), std::cref(name),
                            std::cref(services), std::ref(events))) {
        return 1;
    }
    // A parent that ends before its plug-in connected would otherwise leave the broker waiting
    // for a client that never comes.
    HANDLE starting[3] = {events.ready.get(), events.failure.get(), parent.get()};
    if (waitPumping(starting, 3) != 0) {
        return finish(channel, events, 1);
    }
    HANDLE running[2] = {parent.get(), events.ended.get()};
    DWORD r = ::WaitForMultipleObjects(2, running, FALSE, INFINITE);
    return finish(channel, events, r < WAIT_OBJECT_0 + 2 ? 0 : 1);
}

}  // namespace ovik::pcsign::broker
