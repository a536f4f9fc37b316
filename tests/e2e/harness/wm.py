"""What the window manager knows about a window, and the requests a pager or
a title-bar button would send it: the frame around a client window, its
_NET_WM_STATE, and maximizing through that state (EWMH client messages, sent
with libX11 through ctypes; the installed xdotool has no `windowstate`)."""

import ctypes
import re
import subprocess
import time

_ADD, _REMOVE = 1, 0
_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20
_SOURCE_USER = 2  # the request comes from a pager or the user


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.cdll.LoadLibrary("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def _send_client_message(display, window: int, message_type: bytes, data, to_root: bool):
    """One ClientMessage about `window`; `data` holds longs or atom names (bytes)."""
    lib = _xlib()
    connection = lib.XOpenDisplay(display.name.encode())
    if not connection:
        raise RuntimeError(f"cannot open the display {display.name}")
    try:
        event = _Event()
        message = event.xclient
        message.type = _CLIENT_MESSAGE
        message.send_event = 1
        message.window = window
        message.message_type = lib.XInternAtom(connection, message_type, 0)
        message.format = 32
        for i, value in enumerate(data):
            if isinstance(value, bytes):
                value = lib.XInternAtom(connection, value, 0)
            message.data[i] = value
        # A state change goes to the window manager through the root window; a
        # protocol message goes to the client itself.
        target, mask = window, 0
        if to_root:
            target = lib.XDefaultRootWindow(connection)
            mask = _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY
        if not lib.XSendEvent(connection, target, 0, mask, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        lib.XFlush(connection)
    finally:
        lib.XCloseDisplay(connection)


def _change_state(display, window: int, action: int, *states: str):
    names = [state.encode() for state in states[:2]]
    names += [0] * (2 - len(names))
    _send_client_message(display, window, b"_NET_WM_STATE", [action, *names, _SOURCE_USER],
                         to_root=True)


def request_close(display, window: int):
    """WM_DELETE_WINDOW, the message a window manager's close sends."""
    _send_client_message(display, window, b"WM_PROTOCOLS",
                         [b"WM_DELETE_WINDOW", 0],  # 0: CurrentTime
                         to_root=False)


_MAXIMIZED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")


def maximize(display, window: int):
    _change_state(display, window, _ADD, *_MAXIMIZED)


def unmaximize(display, window: int):
    _change_state(display, window, _REMOVE, *_MAXIMIZED)


def _xprop(display, window: int, prop: str) -> str:
    return subprocess.run(["xprop", "-id", str(window), prop], env=display._child_env(),
                          capture_output=True, text=True, timeout=10).stdout


def strings(display, window: int, prop: str) -> list:
    """The texts of a string property (WM_CLASS holds two), [] when unset."""
    return re.findall(r'"((?:[^"\\]|\\.)*)"', _xprop(display, window, prop))


def states(display, window: int) -> set:
    """The window's _NET_WM_STATE atoms, without their common prefix."""
    out = _xprop(display, window, "_NET_WM_STATE")
    return {name.replace("_NET_WM_STATE_", "") for name in re.findall(r"_NET_WM_STATE_\w+", out)}


def is_maximized(display, window: int) -> bool:
    return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= states(display, window)


def wait_maximized(display, window: int, maximized: bool = True, timeout: float = 10):
    deadline = time.monotonic() + timeout
    while is_maximized(display, window) != maximized:
        if time.monotonic() > deadline:
            raise AssertionError(f"the window never became {'' if maximized else 'un'}maximized; "
                                 f"its states: {states(display, window)}")
        time.sleep(0.05)


def wait_focused(display, window: int, timeout: float = 10):
    deadline = time.monotonic() + timeout
    while True:
        active = display.xdotool("getactivewindow", check=False).strip()
        if active == str(window):
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"the focus is on {active or 'nothing'}, not on the window {window}")
        time.sleep(0.05)


def frame_extents(display, window: int):
    """(left, right, top, bottom) of the frame the window manager draws."""
    out = _xprop(display, window, "_NET_FRAME_EXTENTS")
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[-1])]
    if len(numbers) != 4:
        raise AssertionError(f"no frame extents: {out!r}")
    return tuple(numbers)


def client_geometry(display, window: int):
    """(x, y, width, height) of the client window on the screen. xwininfo's
    absolute corner, not xdotool's: for a window inside a frame xdotool adds
    the frame's offset once more."""
    out = subprocess.run(["xwininfo", "-id", str(window)], env=display._child_env(),
                         capture_output=True, text=True, timeout=10).stdout
    values = {}
    for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                      ("width", "Width"), ("height", "Height")):
        match = re.search(rf"^\s*{name}:\s*(-?\d+)", out, re.MULTILINE)
        if not match:
            raise AssertionError(f"xwininfo gave no {name!r}: {out!r}")
        values[key] = int(match.group(1))
    return values["x"], values["y"], values["width"], values["height"]


def frame_origin(display, window: int):
    """The top-left corner of the window's outer frame on the screen."""
    x, y, _, _ = client_geometry(display, window)
    left, _, top, _ = frame_extents(display, window)
    return x - left, y - top


def wait_client_geometry(display, window: int, predicate, what: str, timeout: float = 10):
    deadline = time.monotonic() + timeout
    while True:
        geometry = client_geometry(display, window)
        if predicate(geometry):
            return geometry
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; client geometry {geometry}")
        time.sleep(0.05)


def place(display, window: int, frame_x: int, frame_y: int, width: int, height: int):
    """Moves the window's frame to (frame_x, frame_y) and gives its client
    area the size, as a user dragging it would, and waits until it is there."""
    display.xdotool("windowmove", str(window), str(frame_x), str(frame_y))
    display.xdotool("windowsize", str(window), str(width), str(height))

    def there(geometry):
        return geometry[2:] == (width, height) and frame_origin(display, window) == (frame_x, frame_y)
    return wait_client_geometry(display, window, there,
                                f"the frame at {frame_x},{frame_y} around {width}x{height}")
