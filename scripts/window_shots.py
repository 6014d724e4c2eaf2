"""Screenshots of single windows on a Wine session's private screen (wine_session.py).

A `WindowWatcher` follows a run started with `Session.start` and saves every new visible window
whose title matches, once, cut out of the screen. The stub's status windows may live for a
tenth of a second, too short for a poll that starts xdotool and ImageMagick each time, so the
watcher talks to the X server itself through libX11 and writes the PNG files with zlib.
Used by demo_run.py and make_screenshots.py."""

import ctypes
import ctypes.util
import re
import struct
import time
import zlib
from dataclasses import dataclass
from pathlib import Path


_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_DESTROY_IMAGE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


def _load_xlib():
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                ctypes.POINTER(ctypes.c_uint)]
    xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
    xlib.XGetImage.restype = ctypes.POINTER(_XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    xlib.XSetErrorHandler.restype = ctypes.c_void_p
    return xlib


# A window may go between two requests; Xlib's default handler would end the process for that.
_ignore_x_errors = _ERROR_HANDLER(lambda display, event: 0)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG from width*height*3 bytes, rows top to bottom."""
    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_size(path):
    """(width, height) from a PNG file's header."""
    return struct.unpack(">II", Path(path).read_bytes()[16:24])


@dataclass
class Shot:
    path: Path  # None: the window went before it was drawn
    title: str
    width: int
    height: int
    window: int  # X window id; one program's windows get rising ids in the order it creates them


class Screen:
    """A connection to a session's X display: its visible top-level windows and their pixels."""

    def __init__(self, display):
        self.xlib = _load_xlib()
        self.xlib.XSetErrorHandler(_ignore_x_errors)
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open X display {display}")
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None

    def windows(self):
        """{window id: (title, x, y, width, height)} of the visible children of the root (with no
        window manager, Wine's top-level windows are exactly these)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return {}
        ids = [children[i] for i in range(count.value)]
        if children:
            self.xlib.XFree(children)
        found = {}
        for window in ids:
            attributes = _XWindowAttributes()
            if not self.xlib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != _IS_VIEWABLE:
                continue
            name = ctypes.c_char_p()
            title = ""
            if self.xlib.XFetchName(self.display, window, ctypes.byref(name)) and name.value is not None:
                title = name.value.decode("latin-1")
                self.xlib.XFree(name)
            found[window] = (title, attributes.x, attributes.y, attributes.width, attributes.height)
        return found

    def grab(self, x, y, width, height):
        """RGB bytes of a rectangle of the screen, or None when it cannot be read."""
        image = self.xlib.XGetImage(self.display, self.root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            info = image.contents
            if info.bits_per_pixel != 32 or info.red_mask != 0xFF0000 or info.blue_mask != 0xFF:
                raise RuntimeError(f"unexpected X image layout ({info.bits_per_pixel} bits per pixel)")
            stride = info.bytes_per_line
            data = ctypes.string_at(info.data, stride * height)
            rgb = bytearray(width * height * 3)
            for row in range(height):
                pixels = data[row * stride:row * stride + width * 4]  # B, G, R, unused
                out = row * width * 3
                rgb[out:out + width * 3:3] = pixels[2::4]
                rgb[out + 1:out + width * 3:3] = pixels[1::4]
                rgb[out + 2:out + width * 3:3] = pixels[0::4]
            return bytes(rgb)
        finally:
            _DESTROY_IMAGE(info.destroy_image)(ctypes.cast(image, ctypes.c_void_p))


class WindowWatcher:
    """Notes every window whose title matches a regular expression each time it comes up, and
    saves a picture of it once it is drawn."""

    def __init__(self, session, title_regex, folder, patience=2.0):
        self.title_regex = re.compile(title_regex)
        self.folder, self.patience = Path(folder), patience
        self.screen = Screen(session.display)
        self.visible = set()
        self.shots = []
        self.folder.mkdir(parents=True, exist_ok=True)

    def close(self):
        self.screen.close()

    def _painted(self, window, x, y, width, height):
        """The window's pixels once drawn: Wine maps a window before it paints it, so wait for two
        equal grabs that are not all one colour, taken while the window stays up."""
        last = None
        deadline = time.monotonic() + self.patience
        while time.monotonic() < deadline:
            rgb = self.screen.grab(x, y, width, height)
            if window not in self.screen.windows():
                return None  # the grab may show what was behind it
            if rgb is not None and rgb == last and rgb != rgb[:3] * (width * height):
                return rgb
            last = rgb
            time.sleep(0.005)
        return last

    def poll(self):
        visible = self.screen.windows()
        # New is what was not there at the last poll: X reuses the ids of a program that has
        # ended for the next one, so an id seen before may be another window now.
        for window, (title, x, y, width, height) in sorted(visible.items()):
            if window in self.visible or not self.title_regex.search(title):
                continue
            rgb = self._painted(window, x, y, width, height)
            path = None  # gone before it was drawn
            if rgb is not None:
                name = re.sub(r"[^A-Za-z0-9]+", "-", title).strip("-") or "window"
                path = self.folder / f"{len(self.shots) + 1:02d}-{name}.png"
                write_png(path, width, height, rgb)
            self.shots.append(Shot(path, title, width, height, window))
        self.visible = set(visible)

    def follow(self, running):
        """Polls until the run's box driver ends (the program's whole process tree has ended)."""
        while running.process.poll() is None:
            self.poll()
            time.sleep(0.005)
        return self.shots
