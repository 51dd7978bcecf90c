/*
 * Lets Windows treat the window as a framed one although its surface is all client area.
 * adjustNativeStyle() sets the styles once; from then on handleNativeEvent() answers the size
 * limit, client area and hit test messages. The geometry is decided by maximizedTrack(),
 * maximizedClientArea() and FramelessWindow::hitTest(); the code here queries the system and
 * converts between native structures and Qt types.
 */
#include "shell/platform/framelessnative.h"

#ifdef Q_OS_WIN

#include "shell/framelesswindow.h"

#include <QByteArray>
#include <QRect>

#include <cmath>
#include <cstdint>

// The few Win32 declarations this file needs, written out so that no
// system header is pulled into the interface library.
namespace orvel::win {
using BOOL = int;
using UINT = unsigned int;
using LONG = long;
using DWORD = unsigned long;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using HWND = void *;
using HMONITOR = void *;
using HRESULT = long;

// Fields, order and widths must match the system's own structures: message pointers are cast to
// these types, and the system reads and writes them directly. One changed field would shift all
// that follow it.
struct POINT { LONG x; LONG y; };
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };
struct MSG { HWND hwnd; UINT message; WPARAM wParam; LPARAM lParam; DWORD time; POINT pt; DWORD lPrivate; };
struct MINMAXINFO { POINT ptReserved; POINT ptMaxSize; POINT ptMaxPosition; POINT ptMinTrackSize; POINT ptMaxTrackSize; };
struct MONITORINFO { DWORD cbSize; RECT rcMonitor; RECT rcWork; DWORD dwFlags; };
struct NCCALCSIZE_PARAMS { RECT rgrc[3]; void *lppos; };
struct APPBARDATA { DWORD cbSize; HWND hWnd; UINT uCallbackMessage; UINT uEdge; RECT rc; LPARAM lParam; };
struct MARGINS { int cxLeftWidth; int cxRightWidth; int cyTopHeight; int cyBottomHeight; };

constexpr UINT kGetMinMaxInfo = 0x0024;
constexpr UINT kNcCalcSize = 0x0083;
constexpr UINT kNcHitTest = 0x0084;
constexpr int kStyleIndex = -16; // GWL_STYLE
constexpr LONG_PTR kFramedStyleBits = 0x00CF0000; // caption, sysmenu, thick frame, min, max
constexpr UINT kFrameChangedFlags = 0x0227;
constexpr DWORD kMonitorNearest = 2;
constexpr int kPaddedBorder = 92; // SM_CXPADDEDBORDER
constexpr int kFrameX = 32;       // SM_CXFRAME
constexpr int kFrameY = 33;       // SM_CYFRAME
constexpr DWORD kAppBarGetState = 4;
constexpr DWORD kAppBarGetAutoHideBarEx = 11;
constexpr LPARAM kAutoHide = 1;
constexpr UINT kEdgeLeft = 0, kEdgeTop = 1, kEdgeRight = 2, kEdgeBottom = 3;

// Two DWORDs and two RECTs: 4 + 16 + 16 + 4 = 40 bytes.
static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO layout");
// With 8-byte pointers, 4 bytes of padding follow cbSize: 8 + 8 + 4 + 4 + 16 + 8 = 48.
static_assert(sizeof(void *) != 8 || sizeof(APPBARDATA) == 48, "APPBARDATA layout");
} // namespace orvel::win

extern "C" {
__declspec(dllimport) orvel::win::HMONITOR __stdcall MonitorFromWindow(orvel::win::HWND, orvel::win::DWORD);
__declspec(dllimport) orvel::win::BOOL __stdcall GetMonitorInfoW(orvel::win::HMONITOR, orvel::win::MONITORINFO *);
__declspec(dllimport) int __stdcall GetSystemMetrics(int);
__declspec(dllimport) orvel::win::BOOL __stdcall IsZoomed(orvel::win::HWND);
__declspec(dllimport) orvel::win::BOOL __stdcall GetWindowRect(orvel::win::HWND, orvel::win::RECT *);
__declspec(dllimport) orvel::win::LONG_PTR __stdcall GetWindowLongPtrW(orvel::win::HWND, int);
__declspec(dllimport) orvel::win::LONG_PTR __stdcall SetWindowLongPtrW(orvel::win::HWND, int, orvel::win::LONG_PTR);
__declspec(dllimport) orvel::win::BOOL __stdcall SetWindowPos(orvel::win::HWND, orvel::win::HWND, int, int, int, int, orvel::win::UINT);
__declspec(dllimport) orvel::win::UINT_PTR __stdcall SHAppBarMessage(orvel::win::DWORD, orvel::win::APPBARDATA *);
__declspec(dllimport) orvel::win::HRESULT __stdcall DwmExtendFrameIntoClientArea(orvel::win::HWND, const orvel::win::MARGINS *);
}

namespace orvel::frameless {

using namespace orvel::win;

namespace {

bool nearestMonitor(HWND hwnd, MONITORINFO *info)
{
    HMONITOR monitor = MonitorFromWindow(hwnd, kMonitorNearest);
    if (!monitor)
        return false;
    *info = MONITORINFO{};
    // The size must be filled in before the call, which uses it to tell which structure it was
    // given.
    info->cbSize = sizeof(MONITORINFO);
    return GetMonitorInfoW(monitor, info) != 0;
}

QRect toQRect(const RECT &r)
{
    // Native right and bottom edges are exclusive, so the plain difference is the size: left 0 and
    // right 1920 give a width of 1920.
    return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
}

// Answers with the maximised position and size and the smallest size the window may be dragged to.
// Without a monitor it writes nothing and returns false. The largest track size keeps the value
// the system supplied.
bool minMaxInfo(FramelessWindow *window, HWND hwnd, LPARAM lParam)
{
    MONITORINFO monitor;
    if (!nearestMonitor(hwnd, &monitor))
        return false;
    const MaximizedTrack track = maximizedTrack(toQRect(monitor.rcMonitor), toQRect(monitor.rcWork),
                                                window->minimumSize(), window->devicePixelRatioF());
    auto *info = reinterpret_cast<MINMAXINFO *>(lParam);
    info->ptMaxPosition.x = LONG(track.position.x());
    info->ptMaxPosition.y = LONG(track.position.y());
    info->ptMaxSize.x = LONG(track.size.width());
    info->ptMaxSize.y = LONG(track.size.height());
    info->ptMinTrackSize.x = LONG(track.minimumTrack.width());
    info->ptMinTrackSize.y = LONG(track.minimumTrack.height());
    return true;
}

// Whether an auto-hiding taskbar sits on any edge of the window's monitor.
bool autoHideTaskbarOnMonitor(HWND hwnd)
{
    APPBARDATA state{};
    state.cbSize = sizeof(APPBARDATA);
    // The general state tells only that auto-hide is on, not on which monitor, so the edges are
    // asked one by one below.
    if ((LPARAM(SHAppBarMessage(kAppBarGetState, &state)) & kAutoHide) == 0)
        return false;
    MONITORINFO monitor;
    if (!nearestMonitor(hwnd, &monitor))
        return false;
    for (UINT edge : {kEdgeBottom, kEdgeTop, kEdgeLeft, kEdgeRight}) {
        APPBARDATA bar{};
        bar.cbSize = sizeof(APPBARDATA);
        bar.uEdge = edge;
        // The monitor's rectangle limits the question to this monitor; a bar hidden on another one
        // does not count.
        bar.rc = monitor.rcMonitor;
        if (SHAppBarMessage(kAppBarGetAutoHideBarEx, &bar) != 0)
            return true;
    }
    return false;
}

void calcSize(HWND hwnd, LPARAM lParam)
{
    auto *params = reinterpret_cast<NCCALCSIZE_PARAMS *>(lParam);
    // On entry this is the proposed window rectangle, on return the client area. Leaving it
    // untouched therefore gives a window without any visible frame.
    RECT &client = params->rgrc[0];
    if (!IsZoomed(hwnd))
        return; // the whole window is client area
    const QRect area = maximizedClientArea(toQRect(client), GetSystemMetrics(kPaddedBorder),
                                           GetSystemMetrics(kFrameX), GetSystemMetrics(kFrameY),
                                           autoHideTaskbarOnMonitor(hwnd));
    client.left = LONG(area.left());
    client.top = LONG(area.top());
    // QRect::right() is one less than left plus width, so the exclusive native edge is computed
    // from the width instead.
    client.right = LONG(area.left() + area.width());
    client.bottom = LONG(area.top() + area.height());
}

long hitTest(FramelessWindow *window, HWND hwnd, LPARAM lParam)
{
    // The position is packed as two signed 16-bit halves. On a monitor left of the primary one x
    // is negative: 0xFFF6 must become -10, not 65526.
    const int x = int(std::int16_t(lParam & 0xFFFF));
    const int y = int(std::int16_t((lParam >> 16) & 0xFFFF));
    RECT r{};
    GetWindowRect(hwnd, &r);
    return long(window->hitTest(toQRect(r), QPoint(x, y), window->devicePixelRatioF(),
                                IsZoomed(hwnd) != 0));
}

} // namespace

void adjustNativeStyle(FramelessWindow *window)
{
    // Unlike internalWinId() below, winId() creates the native window if there is none yet, which
    // is wanted here.
    auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd)
        return;
    // The bits are added to the current style, so what Qt has set already is kept.
    SetWindowLongPtrW(hwnd, kStyleIndex, GetWindowLongPtrW(hwnd, kStyleIndex) | kFramedStyleBits);
    // The third field is the top height: one pixel of frame reaches into the client area there.
    const MARGINS margins{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(hwnd, &margins);
    // Comes last because changed style bits affect the frame only once the system is told to
    // recalculate it.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, kFrameChangedFlags);
}

bool handleNativeEvent(FramelessWindow *window, const QByteArray &eventType, void *message,
                       qintptr *result)
{
    // The pointer may be read as a MSG only for this event type.
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    auto *msg = static_cast<MSG *>(message);
    // internalWinId(): asking winId() here would create a native window.
    if (!msg->hwnd || msg->hwnd != reinterpret_cast<HWND>(window->internalWinId()))
        return false;

    // The result is written only on the paths that return true; a message answered with false
    // leaves it untouched.
    switch (msg->message) {
    case kGetMinMaxInfo:
        if (!minMaxInfo(window, msg->hwnd, msg->lParam))
            return false;
        *result = 0;
        return true;
    case kNcCalcSize:
        // With wParam 0 the lParam points to a single RECT, not to NCCALCSIZE_PARAMS, so
        // calcSize() must not read it.
        if (msg->wParam == 0)
            return false;
        calcSize(msg->hwnd, msg->lParam);
        *result = 0;
        return true;
    case kNcHitTest:
        *result = hitTest(window, msg->hwnd, msg->lParam);
        return true;
    default:
        return false;
    }
}

} // namespace orvel::frameless

#endif
