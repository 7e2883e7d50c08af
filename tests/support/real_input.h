#pragma once
// Input as the devices make it (SendInput), taken by the thread's own message
// loops, and scripts of steps run from inside whatever loop the thread runs,
// a modal one included.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace kestrava::test {

// Key presses as the keyboard makes them, to the window with the focus.
inline void press(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> inputs;
    for (const WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        INPUT up = down;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(down);
        inputs.push_back(up);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A left click as the mouse makes it, at a point of the window's client area.
inline void click(HWND window, POINT point)
{
    ClientToScreen(window, &point);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT inputs[3]{};
    const DWORD flags[3] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
    for (int i = 0; i < 3; ++i) {
        inputs[i].type = INPUT_MOUSE;
        inputs[i].mi.dx = point.x * 65535 / (width - 1);
        inputs[i].mi.dy = point.y * 65535 / (height - 1);
        inputs[i].mi.dwFlags = flags[i] | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    SendInput(3, inputs, sizeof(INPUT));
}

// A left click in the middle of a window (a button, say).
inline void clickMiddle(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    click(window, {client.right / 2, client.bottom / 2});
}

// Calls `tick` every `periodMs` from whatever message loop the thread runs,
// a modal one included, until stopped or destroyed.
class ThreadTimer {
public:
    ThreadTimer(UINT periodMs, std::function<void()> tick) : tick(std::move(tick))
    {
        id = SetTimer(nullptr, 0, periodMs, onTimer);
        running()[id] = this;
    }
    ~ThreadTimer() { stop(); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    void stop()
    {
        if (id == 0) return;
        KillTimer(nullptr, id);
        running().erase(id);
        id = 0;
    }

private:
    static std::map<UINT_PTR, ThreadTimer*>& running()
    {
        static std::map<UINT_PTR, ThreadTimer*> timers;
        return timers;
    }
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR timerId, DWORD)
    {
        const auto found = running().find(timerId);
        if (found != running().end()) found->second->tick();
    }

    std::function<void()> tick;
    UINT_PTR id = 0;
};

// Steps run one after another from inside the thread's message loops, each
// once its condition holds; the input a step sends then passes through the
// loop that runs at that moment. A script that stalls (no step for
// kTimeoutMs), or leaves open what it opened, fails and calls `giveUp`, which
// closes what is left so that the loops return.
class LoopScript {
public:
    static constexpr ULONGLONG kTimeoutMs = 20000;

    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
        ULONGLONG pauseMs = 0; // at least this long after the step before
    };

    // `closed` tells that what the steps opened is closed again.
    LoopScript(std::vector<Step> steps, std::function<bool()> closed, std::function<void()> giveUp)
        : steps(std::move(steps)), closed(std::move(closed)), giveUp(std::move(giveUp))
    {}

    // Every step has run and what they opened is closed.
    bool finished() const { return done == steps.size() && closed(); }

    std::size_t done = 0;

private:
    void tick()
    {
        if (done < steps.size() && GetTickCount64() - lastActed >= steps[done].pauseMs && steps[done].ready()) {
            steps[done++].act();
            lastActed = GetTickCount64();
            return;
        }
        if (finished()) {
            timer.stop();
        } else if (GetTickCount64() - lastActed > kTimeoutMs) {
            ADD_FAILURE() << (done < steps.size() ? "a step never became ready" : "what the script opened stayed open");
            timer.stop();
            giveUp();
        }
    }

    std::vector<Step> steps;
    std::function<bool()> closed;
    std::function<void()> giveUp;
    ULONGLONG lastActed = GetTickCount64();
    ThreadTimer timer{20, [this] { tick(); }};
};

} // namespace kestrava::test
