// Loads the module form of the extension in gjs the way the shell does, with the shell's own
// modules swapped for the stand-ins beside this file, on a private session bus, serving this gjs
// as its program; then checks that enabling it puts only its door on the bus under the extension's
// name, and the interface file's interface on the connections made where the door says, that it
// answers only its program (another program of the user is
// refused every call and hears no signal; a second copy of the program reads but never takes the
// first's shortcuts; it shows nothing in the top bar), that it places and keeps the program's own
// panel windows and no other program's, that the first copy's item shows in the top bar with its
// menu and tells that copy alone which entry was chosen, that no shortcut fires on the lock screen,
// that a password manager's mark it cannot read is an error, and that disabling it takes back everything it took. Arguments: the
// built extension's folder.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';
import Meta from './Meta.js';
import Shell from './Shell.js';
import * as globalStub from './global.js';
import * as mainStub from './main.js';
import {Extension as StubExtension} from './extension.js';

const BUS_NAME = 'com.veskor.pellory.GnomeShell';
const OBJECT_PATH = '/com/veskor/pellory/GnomeShell';
// The shell's modules as the extension names them, and what stands in for each here.
const STAND_INS = new Map([
    ['gi://Clutter', 'Clutter.js'],
    ['gi://Meta', 'Meta.js'],
    ['gi://Shell', 'Shell.js'],
    ['gi://St', 'St.js'],
    ['resource:///org/gnome/shell/ui/main.js', 'main.js'],
    ['resource:///org/gnome/shell/ui/panelMenu.js', 'panelMenu.js'],
    ['resource:///org/gnome/shell/ui/popupMenu.js', 'popupMenu.js'],
    ['resource:///org/gnome/shell/misc/keyboardManager.js', 'keyboardManager.js'],
    ['resource:///org/gnome/shell/extensions/extension.js', 'extension.js'],
]);
const KNOWN = ['gi://Gio', 'gi://GLib', ...STAND_INS.keys()];
const VERSION = 9;
const CHECK = 'com.veskor.pellory.Check';
const DOOR = 'com.veskor.pellory.GnomeShellDoor';
const ACCESS_DENIED = 'org.freedesktop.DBus.Error.AccessDenied';

// The copy the check loads, and the runtime folder the extension listens in, removed however the
// check ends.
let folder = null;
const runtime = GLib.dir_make_tmp('pellory-runtime-XXXXXX');
GLib.setenv('XDG_RUNTIME_DIR', runtime, true);

function removeCopy() {
    if (!folder)
        return;
    for (const name of ['extension.js', `${BUS_NAME}.xml`, 'program', 'stranger'])
        folder.get_child(name).delete(null);
    folder.delete(null);
    folder = null;
    const listened = Gio.File.new_for_path(runtime).get_child('pellory-shell');
    const left = listened.enumerate_children('standard::name', Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
    for (let info; (info = left.next_file(null));)
        listened.get_child(info.get_name()).delete(null);
    listened.delete(null);
    Gio.File.new_for_path(runtime).delete(null);
}

// Programs the check started, ended with it: one left waiting would hold the test until its time-out.
const children = [];

function fail(sentence) {
    printerr(sentence);
    for (const child of children)
        child.force_exit();
    removeCopy();
    System.exit(1);
}

function read(file) {
    return new TextDecoder().decode(file.load_contents(null)[1]);
}

// Runs the main loop until `done()` holds; a bound, so a broken extension fails rather than hangs.
function waitFor(done, what) {
    let late = false;
    const timer = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 10, () => {
        late = true;
        return GLib.SOURCE_REMOVE;
    });
    while (!done()) {
        if (late)
            fail(`Timed out waiting for ${what}.`);
        GLib.MainContext.default().iteration(true);
    }
    GLib.source_remove(timer);
}

function call(connection, destination, iface, method, parameters, replyType) {
    let reply = null, error = null;
    connection.call(destination, OBJECT_PATH, iface, method, parameters, replyType,
        Gio.DBusCallFlags.NONE, -1, null, (c, result) => {
            try {
                reply = c.call_finish(result);
            } catch (e) {
                error = e;
            }
        });
    waitFor(() => reply || error, `${method} to answer`);
    if (error)
        throw error;
    return reply;
}

// The remote error's name a call ends with; null when it is answered.
function refusalOf(connection, method, parameters) {
    try {
        call(connection, null, BUS_NAME, method, parameters, null);
        return null;
    } catch (e) {
        return Gio.DBusError.get_remote_error(e) ?? e.message;
    }
}

function expectEqual(found, expected, what) {
    if (JSON.stringify(found) !== JSON.stringify(expected))
        fail(`${what}: ${JSON.stringify(found)} where ${JSON.stringify(expected)} was expected.`);
}

// Where the door says the extension serves.
function address() {
    const [served] = call(Gio.DBus.session, BUS_NAME, DOOR, 'Address', null, new GLib.VariantType('(s)'))
        .deepUnpack();
    return served;
}

// A connection of this program's own to the extension, made where its door says: while it is made
// the extension, in this process, must go on accepting.
function connect() {
    let connection = null, error = null;
    Gio.DBusConnection.new_for_address(address(), Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT, null, null,
        (source, result) => {
            try {
                connection = Gio.DBusConnection.new_for_address_finish(result);
            } catch (e) {
                error = e;
            }
        });
    waitFor(() => connection || error, 'a connection to the extension');
    if (error)
        throw error;
    return connection;
}

// The extension's signals `connection` hears, in order; the check's marker as '|'.
function listen(connection) {
    const heard = [];
    connection.signal_subscribe(null, null, null, OBJECT_PATH, null, Gio.DBusSignalFlags.NONE,
        (c, sender, path, name, member) => heard.push(name === CHECK ? '|' : member));
    return heard;
}

// Sends the marker on each of the extension's connections, after all it sent there, and waits for
// the listeners to hear it: by then they heard whatever the extension sent them.
function settle(...listeners) {
    for (const connection of extension._service._verdicts.keys()) {
        if (!connection.is_closed())
            connection.emit_signal(null, OBJECT_PATH, CHECK, 'Marker', null);
    }
    waitFor(() => listeners.every(heard => heard.at(-1) === '|'), 'the marker signal');
    return listeners.map(heard => heard.splice(0).filter(member => member !== '|'));
}

// Reads one line of JSON a child printed.
function readLine(input, what) {
    let line = null, error = null;
    input.read_line_async(GLib.PRIORITY_DEFAULT, null, (stream, result) => {
        try {
            [line] = stream.read_line_finish_utf8(result);
            line ??= 'null';
        } catch (e) {
            error = e;
        }
    });
    waitFor(() => line !== null || error, what);
    if (error)
        throw error;
    return JSON.parse(line);
}

function members(xml) {
    const iface = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface(BUS_NAME);
    if (!iface)
        return null;
    return {methods: iface.methods.map(m => m.name).sort(), signals: iface.signals.map(s => s.name).sort()};
}

const built = Gio.File.new_for_path(ARGV[0]);
const here = GLib.path_get_dirname(GLib.filename_from_uri(import.meta.url)[0]);

// The extension as installed, with each of the shell's modules replaced by its stand-in.
let script = read(built.get_child('extension.js'));
for (const [, specifier] of script.matchAll(/^import .* from '([^']+)';$/gm)) {
    if (!KNOWN.includes(specifier))
        fail(`The extension imports ${specifier}, which the check does not know the shell to provide.`);
}
for (const [specifier, standIn] of STAND_INS) {
    const quoted = `'${specifier}'`;
    if (!script.includes(quoted))
        fail(`The extension does not import ${specifier}.`);
    script = script.replaceAll(quoted, `'${GLib.filename_to_uri(GLib.build_filenamev([here, standIn]), null)}'`);
}
folder = Gio.File.new_for_path(GLib.dir_make_tmp('pellory-extension-XXXXXX'));
const xml = read(built.get_child(`${BUS_NAME}.xml`));
folder.get_child('extension.js').replace_contents(new TextEncoder().encode(script), null, false,
    Gio.FileCreateFlags.NONE, null);
folder.get_child(`${BUS_NAME}.xml`).replace_contents(new TextEncoder().encode(xml), null, false,
    Gio.FileCreateFlags.NONE, null);
// The program it serves is this gjs, named as an install names its program; another program of the
// user is a copy of the same gjs elsewhere.
const gjs = GLib.file_read_link('/proc/self/exe');
folder.get_child('program').replace_contents(new TextEncoder().encode(`${gjs}\n`), null, false,
    Gio.FileCreateFlags.NONE, null);
Gio.File.new_for_path(gjs).copy(folder.get_child('stranger'), Gio.FileCopyFlags.ALL_METADATA, null, null);

globalThis.global = globalStub;
const module = await import(folder.get_child('extension.js').get_uri());
const ExtensionClass = module.default;
if (typeof ExtensionClass !== 'function' || !(ExtensionClass.prototype instanceof StubExtension))
    fail('The extension does not export by default a class derived from the shell\'s Extension.');
for (const method of ['enable', 'disable']) {
    if (typeof ExtensionClass.prototype[method] !== 'function')
        fail(`The extension's class has no ${method}().`);
}

const extension = new ExtensionClass({uuid: 'pellory@veskor.com', path: folder.get_path(), dir: folder});
extension.enable();
let owned = false;
const watch = Gio.bus_watch_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameWatcherFlags.NONE,
    () => {
        owned = true;
    }, () => {
        owned = false;
    });
waitFor(() => owned, `the extension to own ${BUS_NAME}`);

// The bus shows the door alone; a connection made where it says shows what the interface file
// declares, and the extension answers each call.
const introspect = (connection, destination) => call(connection, destination, 'org.freedesktop.DBus.Introspectable',
    'Introspect', null, new GLib.VariantType('(s)')).deepUnpack()[0];
const onBus = Gio.DBusNodeInfo.new_for_xml(introspect(Gio.DBus.session, BUS_NAME));
if (!onBus.lookup_interface(DOOR) || onBus.lookup_interface(BUS_NAME))
    fail('The bus does not show the extension\'s door alone.');
const client = connect();
const shown = introspect(client, null);
const declared = members(xml);
if (JSON.stringify(members(shown)) !== JSON.stringify(declared))
    fail(`The extension's connection shows ${JSON.stringify(members(shown))} where the interface file declares ${JSON.stringify(declared)}.`);
const unanswered = declared.methods.filter(name => typeof extension._service[name] !== 'function' &&
    typeof extension._service[`${name}Async`] !== 'function');
if (unanswered.length > 0)
    fail(`The extension does not answer ${unanswered.join(', ')}.`);
const [version] = call(client, null, BUS_NAME, 'Hello', new GLib.Variant('(u)', [VERSION]),
    new GLib.VariantType('(u)')).deepUnpack();
if (version !== VERSION)
    fail(`Hello answered version ${version} rather than ${VERSION}.`);

// The first copy of the program to ask holds the shortcuts, allowed only where the shell's own
// application shortcuts are; a second copy (a probe, a second launch) reads but takes none.
const first = connect();
const probe = connect();
const firstHeard = listen(first);
const probeHeard = listen(probe);
globalStub.taken.add('<Alt>0x17');
const setKeys = keys => new GLib.Variant('(as)', [keys]);
const [refused] = call(first, null, BUS_NAME, 'SetKeyBindings', setKeys(['<Control><Alt>0x1c', '<Alt>0x17']),
    new GLib.VariantType('(as)')).deepUnpack();
expectEqual(refused, ['<Alt>0x17'], 'The shortcuts the shell refused');
const grabs = () => [...globalStub.grabbed.values()];
expectEqual(grabs(), ['<Control><Alt>0x1c'], 'The shortcuts grabbed');
expectEqual([...mainStub.allowed.values()], [Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW],
    'The modes the shortcut is allowed in');
expectEqual(refusalOf(probe, 'Hello', new GLib.Variant('(u)', [VERSION])), null, 'A second copy\'s Hello');
expectEqual(refusalOf(probe, 'ClipboardTypes', null), null, 'A second copy\'s read');
expectEqual(refusalOf(probe, 'SetKeyBindings', setKeys(['<Super>0x26'])),
    'com.veskor.pellory.GnomeShell.Error.KeyBindingsHeld', 'A second copy\'s shortcuts');
expectEqual(refusalOf(probe, 'SetKeyBindings', setKeys([])),
    'com.veskor.pellory.GnomeShell.Error.KeyBindingsHeld', 'A second copy dropping the shortcuts');
expectEqual(grabs(), ['<Control><Alt>0x1c'], 'The first copy\'s shortcuts after a second copy asked');

// Another program is refused every call, and hears none of the signals the program hears.
const stranger = Gio.Subprocess.new([folder.get_child('stranger').get_path(), '-m', `${here}/stranger.js`,
    folder.get_child(`${BUS_NAME}.xml`).get_path(), address()], Gio.SubprocessFlags.STDOUT_PIPE);
children.push(stranger);
const strangerOutput = Gio.DataInputStream.new(stranger.get_stdout_pipe());
const strangerPid = Number(stranger.get_identifier());
const {answers} = readLine(strangerOutput, 'the other program\'s calls');
for (const method of declared.methods)
    expectEqual(answers[method], ACCESS_DENIED, `Another program's ${method}`);
expectEqual(grabs(), ['<Control><Alt>0x1c'], 'The first copy\'s shortcuts after another program asked');
const statusArea = () => Object.keys(mainStub.panel.statusArea);
expectEqual(statusArea(), [], 'The top bar\'s items after another program asked for one');

// The first copy's item shows in the top bar with its menu; choosing an entry, or opening the menu,
// is told to that copy alone. A second copy cannot replace it.
const ROLE = 'pellory@veskor.com';
const setIndicator = (icon, entries) => new GLib.Variant('(ssba(iissbb))', [icon, '25:00', true, entries]);
const entries = [
    [1, 0, 'item', 'Settings…', true, false],
    [2, 0, 'check', 'Shortcuts & Gestures Enabled', true, true],
    [3, 0, 'separator', 'Clipboard', true, false],
    [4, 0, 'submenu', 'Recent', true, false],
    [5, 4, 'item', 'copied text', false, false],
    [6, 0, 'item', 'Quit Pellory', true, false],
];
call(first, null, BUS_NAME, 'SetIndicator', setIndicator('', entries), null);
expectEqual(statusArea(), [ROLE], 'The top bar\'s items once the program showed its own');
const button = mainStub.panel.statusArea[ROLE];
expectEqual(button.menu.describe(), [['item', 'Settings…', true, false],
    ['item', 'Shortcuts & Gestures Enabled', true, true], ['separator', 'Clipboard', true, false],
    ['submenu', 'Recent', true, false], ['item', 'copied text', false, false], ['item', 'Quit Pellory', true, false]],
'The item\'s menu');
for (const [name, icon, list, expected] of [
    ['a second copy\'s item', '', entries, 'com.veskor.pellory.GnomeShell.Error.IndicatorHeld'],
    ['another icon', '/etc/passwd', entries, 'org.freedesktop.DBus.Error.InvalidArgs'],
    ['an entry under no submenu', '', [[1, 7, 'item', 'Lost', true, false]], 'org.freedesktop.DBus.Error.InvalidArgs'],
    ['an entry of no known kind', '', [[1, 0, 'radio', 'Odd', true, false]], 'org.freedesktop.DBus.Error.InvalidArgs'],
    ['an id used twice', '', [[1, 0, 'item', 'A', true, false], [1, 0, 'item', 'B', true, false]],
        'org.freedesktop.DBus.Error.InvalidArgs'],
]) {
    const from = name === 'a second copy\'s item' ? probe : first;
    expectEqual(refusalOf(from, 'SetIndicator', setIndicator(icon, list)), expected, `Showing ${name}`);
}
expectEqual(button.menu.describe().length, entries.length, 'The item\'s menu after the refused calls');

// Fresh figures as the menu opens change entries in place, each under the id of its new label: a
// submenu the user unfolded stays open, and stays so when an entry comes under it.
const recent = button.menu.find('Recent');
recent.setSubmenuShown(true);
const refreshed = entries.map(entry => entry[0] === 2 ? [8, 0, 'check', 'Shortcuts & Gestures Paused', true, false] : entry);
call(first, null, BUS_NAME, 'SetIndicator', setIndicator('', refreshed), null);
expectEqual([button.menu.find('Recent') === recent, recent.menu.isOpen, button.menu.describe()[1]],
    [true, true, ['item', 'Shortcuts & Gestures Paused', true, false]], 'The menu once an entry\'s label changed');
const longer = [...refreshed.slice(0, 5), [7, 4, 'item', 'copied again', true, false], refreshed[5]];
call(first, null, BUS_NAME, 'SetIndicator', setIndicator('', longer), null);
expectEqual([button.menu.find('Recent').menu.isOpen, button.menu.describe().length], [true, longer.length],
    'The menu once an entry came under the unfolded submenu');
const chosen = [];
first.signal_subscribe(null, BUS_NAME, 'IndicatorActivated', OBJECT_PATH, null, Gio.DBusSignalFlags.NONE,
    (c, sender, path, name, member, parameters) => chosen.push(parameters.deepUnpack()[0]));
button.menu.open();
for (const label of ['Shortcuts & Gestures Paused', 'Quit Pellory']) {
    if (!button.menu.choose(label))
        fail(`The item's menu has no entry "${label}" to choose.`);
}

const display = globalStub.display;
const [action] = globalStub.grabbed.keys();
display.emit('notify::focus-window');
display.emit('window-entered-monitor', 0, null);
display.emit('workareas-changed');
mainStub.layoutManager.emit('monitors-changed');
display.emit('accelerator-activated', action);
display.get_selection().emit('owner-changed', Meta.SelectionType.SELECTION_CLIPBOARD, null);
const all = ['IndicatorOpened', 'IndicatorActivated', 'IndicatorActivated', 'FocusChanged', 'FocusChanged', 'MonitorsChanged', 'MonitorsChanged', 'KeyBindingActivated',
    'ClipboardChanged'];
const [firstSignals, probeSignals] = settle(firstHeard, probeHeard);
expectEqual(firstSignals, all, 'What the first copy heard');
expectEqual(probeSignals, all.filter(s => !['KeyBindingActivated', 'IndicatorOpened', 'IndicatorActivated'].includes(s)),
    'What the second copy heard');
expectEqual(chosen, [8, 6], 'The entries the first copy heard chosen');
const {heard} = readLine(strangerOutput, 'the other program\'s signals');
expectEqual(heard, [], 'What another program heard');
stranger.wait(null);

// No shortcut fires on the lock screen, the unlock dialog or the login screen.
const modes = Shell.ActionMode;
for (const mode of [modes.LOCK_SCREEN, modes.UNLOCK_SCREEN, modes.LOGIN_SCREEN, modes.OVERVIEW]) {
    mainStub.setActionMode(mode);
    display.emit('accelerator-activated', action);
}
mainStub.setActionMode(modes.NORMAL);
expectEqual(settle(firstHeard)[0], ['KeyBindingActivated'], 'The shortcuts heard across the shell\'s modes');

// The program names its panel by title: its own window of that title is placed by the monitor's
// work area, kept above on every workspace, and gives back the focus it takes; another program's
// window of the same title is never touched, though the program named the title and it took the
// focus (another program's own call was refused above with every other).
const ownPid = new Gio.Credentials().get_unix_pid();
const terminal = globalStub.window(strangerPid, 'terminal');
terminal.focus();
const strangers = globalStub.window(strangerPid, 'pellory-toast');
call(probe, null, BUS_NAME, 'PlacePanel', new GLib.Variant('(su(iiii)bb(iiii))',
    ['pellory-toast', 1 | 8, [8, 8, 0, 0], false, false, [0, 0, 0, 0]]), null);
const panel = globalStub.window(ownPid, 'pellory-toast', {x: 0, y: 0, width: 320, height: 56});
const {workArea} = globalStub;
expectEqual([panel.frame.x, panel.frame.y, panel.above, panel.sticky],
    [workArea.x + workArea.width - 8 - 320, workArea.y + 8, true, true], 'The program\'s panel');
expectEqual([strangers.frame, strangers.above, strangers.sticky], [{x: 100, y: 100, width: 300, height: 60}, false,
    false], 'Another program\'s window of the panel\'s title');
panel.focus();
expectEqual(display.focus_window?.title, 'terminal', 'The focus once the panel took it');
strangers.focus();
expectEqual(display.focus_window === strangers, true, 'Another program\'s window keeps the focus it takes');
terminal.focus();
panel.emit('shown');
const [firstPanels, probePanels] = settle(firstHeard, probeHeard).map(heard => heard.filter(s => s === 'PanelPlaced'));
expectEqual([firstPanels, probePanels], [[], ['PanelPlaced']], 'Who heard where the panel stands');
// A panel grown where the shell makes the move later is told of once it stands in its new place.
panel.holdMoves = true;
Object.assign(panel.frame, {width: 400});
panel.emit('size-changed');
const heldPanels = () => settle(probeHeard)[0].filter(s => s === 'PanelPlaced');
expectEqual([heldPanels(), panel.frame.x], [[], workArea.x + workArea.width - 8 - 320],
    'Heard while the shell had not yet moved the panel');
panel.applyMove();
expectEqual([heldPanels(), panel.frame.x], [['PanelPlaced'], workArea.x + workArea.width - 8 - 400],
    'Heard once the shell moved the panel');
const unnamed = refusalOf(probe, 'PlacePanel',
    new GLib.Variant('(su(iiii)bb(iiii))', ['', 0, [0, 0, 0, 0], true, false, [0, 0, 0, 0]]));
expectEqual(unnamed, 'org.freedesktop.DBus.Error.InvalidArgs', 'A panel without a title');

// The first copy gone, its shortcuts go with it, and the next copy may take them.
first.close_sync(null);
waitFor(() => globalStub.grabbed.size === 0, 'the shortcuts of the copy that left to go');
expectEqual(refusalOf(probe, 'SetKeyBindings', setKeys(['<Super>0x26'])), null, 'The next copy\'s shortcuts');
expectEqual(grabs(), ['<Super>0x26'], 'The next copy\'s shortcuts grabbed');
waitFor(() => statusArea().length === 0, 'the item of the copy that left to go');
expectEqual(refusalOf(probe, 'SetIndicator', setIndicator('', entries)), null, 'The next copy\'s item');
expectEqual(statusArea(), [ROLE], 'The top bar\'s items once the next copy showed its own');

// A password manager's mark that cannot be read (no answer, an error, too long) is an error, never
// an empty value; one read is answered as sent.
const answersTable = [
    ['secret', new TextEncoder().encode('secret'), 'secret'],
    ['another value', new TextEncoder().encode('public'), 'public'],
    ['no answer', 'silent', 'com.veskor.pellory.GnomeShell.Error.TimedOut'],
    ['an error', 'error', 'com.veskor.pellory.GnomeShell.Error.Unreadable'],
    ['too long', new Uint8Array(65).fill(97), 'com.veskor.pellory.GnomeShell.Error.Unreadable'],
];
for (const marker of ['x-kde-passwordManagerHint', 'org.nspasteboard.ConcealedType']) {
    for (const [name, answer, expected] of answersTable) {
        globalStub.clipboard.types = ['text/plain;charset=utf-8', marker];
        globalStub.clipboard.answers = new Map([['text/plain;charset=utf-8', new TextEncoder().encode('text')],
            [marker, answer]]);
        const [types] = call(probe, null, BUS_NAME, 'ClipboardTypes', null, new GLib.VariantType('(as)'))
            .deepUnpack();
        expectEqual(types, globalStub.clipboard.types, `The types with ${marker} answering ${name}`);
        let read;
        try {
            const [bytes] = call(probe, null, BUS_NAME, 'ClipboardContent', new GLib.Variant('(s)', [marker]),
                new GLib.VariantType('(ay)')).deepUnpack();
            read = new TextDecoder().decode(bytes);
        } catch (e) {
            read = Gio.DBusError.get_remote_error(e) ?? e.message;
        }
        expectEqual(read, expected, `${marker} answering ${name}`);
    }
}
probe.close_sync(null);
client.close_sync(null);

extension.disable();
waitFor(() => !owned, `the extension to give up ${BUS_NAME}`);
Gio.bus_unwatch_name(watch);
if (statusArea().length > 0)
    fail('Disabling left the item in the top bar.');
if (globalStub.connected.size > 0)
    fail(`Disabling left ${globalStub.connected.size} of the shell's signals connected.`);
const after = Gio.DBusNodeInfo.new_for_xml(introspect(Gio.DBus.session, Gio.DBus.session.get_unique_name()));
if (after.lookup_interface(DOOR) || after.lookup_interface(BUS_NAME))
    fail('Disabling left the door on the bus.');
if (Gio.File.new_for_path(runtime).get_child('pellory-shell').enumerate_children('standard::name',
    Gio.FileQueryInfoFlags.NONE, null).next_file(null))
    fail('Disabling left the extension\'s socket behind.');
print('The module form loads, answers only its program, shows its first copy\'s item in the top bar, keeps the first copy\'s shortcuts out of the lock screen, reports unreadable marks and takes back all it took.');
removeCopy();
