#!/usr/bin/python3
# Stand-ins for two X clients for bench/main-thread-stalls, on the display in DISPLAY:
# - a slow clipboard owner: owns CLIPBOARD and answers every conversion (its targets, its text)
#   after the delay, as a busy program would; it takes CLIPBOARD anew every few seconds, as a copy
#   made in another program would, so whoever follows the clipboard reads it again;
# - an INCR sender: owns PRIMARY and sends its text incrementally, one byte per piece, each piece
#   only once the reader deleted the last; it takes PRIMARY anew every few seconds too.
#   slow-selections.py DELAY-SECONDS
# Prints "ready" once both selections are owned, and each conversion it answers as
# "answered <selection> <target>".
import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

delay = float(sys.argv[1])
RETAKE_SECONDS = 10
CLIPBOARD_TEXT = "Copied in a slow program: answered late.".encode()
PRIMARY_TEXT = ("Selected in another program and sent one byte at a time; " * 4).encode()

screen = display.Display()
atom = lambda name: screen.intern_atom(name)
CLIPBOARD, PRIMARY = atom("CLIPBOARD"), Xatom.PRIMARY
TARGETS, UTF8, TEXT, INCR = atom("TARGETS"), atom("UTF8_STRING"), atom("TEXT"), atom("INCR")
TEXT_TARGETS = (UTF8, Xatom.STRING, TEXT)
root = screen.screen().root


def window():
    made = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    made.set_wm_name("pellory-bench-selection")
    return made


owners = {CLIPBOARD: window(), PRIMARY: window()}
timers = []          # (when, action)
transfers = {}       # (requestor id, property) -> [requestor, remaining bytes]


def later(seconds, action):
    timers.append((time.monotonic() + seconds, action))


def take(selection):
    owners[selection].set_selection_owner(selection, X.CurrentTime)
    screen.flush()
    later(RETAKE_SECONDS, lambda: take(selection))


def notify(request, property):
    reply = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                  target=request.target, property=property)
    request.requestor.send_event(reply)
    screen.flush()
    name = "CLIPBOARD" if request.selection == CLIPBOARD else "PRIMARY"
    print("answered", name, screen.get_atom_name(request.target), flush=True)


def answer(request, text, incremental):
    property = request.property or request.target
    requestor = request.requestor
    if request.target == TARGETS:
        requestor.change_property(property, Xatom.ATOM, 32, [TARGETS, *TEXT_TARGETS])
    elif request.target in TEXT_TARGETS:
        if incremental:
            # Followed for the pieces before the reader is told.
            requestor.change_attributes(event_mask=X.PropertyChangeMask)
            transfers[(requestor.id, property)] = [requestor, request.target, bytearray(text)]
            requestor.change_property(property, INCR, 32, [len(text)])
        else:
            requestor.change_property(property, request.target, 8, text)
    else:
        return notify(request, X.NONE)
    notify(request, property)


def next_piece(requestor_id, property):
    key = (requestor_id, property)
    if key not in transfers:
        return
    requestor, target, left = transfers[key]
    piece = bytes(left[:1])
    del left[:1]
    if not piece:
        del transfers[key]
    requestor.change_property(property, target, 8, piece)
    screen.flush()


take(CLIPBOARD)
take(PRIMARY)
print("ready", flush=True)
while True:
    now = time.monotonic()
    for due in [t for t in timers if t[0] <= now]:
        timers.remove(due)
        due[1]()
    while screen.pending_events():
        happened = screen.next_event()
        if happened.type == X.SelectionRequest:
            if happened.selection == CLIPBOARD:
                later(delay, lambda request=happened: answer(request, CLIPBOARD_TEXT, False))
            else:
                answer(happened, PRIMARY_TEXT, True)
        elif happened.type == X.PropertyNotify and happened.state == X.PropertyDelete:
            next_piece(happened.window.id, happened.atom)
    wait = min((t[0] for t in timers), default=now + 1) - time.monotonic()
    select.select([screen.fileno()], [], [], max(0.0, min(wait, 1.0)))
