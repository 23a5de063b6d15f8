// Loads the module form of the extension in gjs the way the shell does, with the shell's own
// modules swapped for the stand-ins beside this file, on a private session bus; then checks that
// enabling it puts the interface file's interface on the bus under the extension's name and that
// disabling it takes back everything it took. Arguments: the built extension's folder.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';
import * as globalStub from './global.js';
import {Extension as StubExtension} from './extension.js';

const BUS_NAME = 'com.veskor.pellory.GnomeShell';
const OBJECT_PATH = '/com/veskor/pellory/GnomeShell';
// The shell's modules as the extension names them, and what stands in for each here.
const STAND_INS = new Map([
    ['gi://Meta', 'Meta.js'],
    ['gi://Shell', 'Shell.js'],
    ['resource:///org/gnome/shell/ui/main.js', 'main.js'],
    ['resource:///org/gnome/shell/extensions/extension.js', 'extension.js'],
]);
const KNOWN = ['gi://Gio', 'gi://GLib', ...STAND_INS.keys()];

// The copy the check loads, removed however the check ends.
let folder = null;

function removeCopy() {
    if (!folder)
        return;
    for (const name of ['extension.js', `${BUS_NAME}.xml`])
        folder.get_child(name).delete(null);
    folder.delete(null);
    folder = null;
}

function fail(sentence) {
    printerr(sentence);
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

// The extension shares this process's connection, so what it leaves shows under that connection's name.
const client = Gio.DBus.session;
// What the bus shows is what the interface file declares, and the extension answers each call.
const [shown] = call(client, BUS_NAME, 'org.freedesktop.DBus.Introspectable', 'Introspect', null,
    new GLib.VariantType('(s)')).deepUnpack();
const declared = members(xml);
if (JSON.stringify(members(shown)) !== JSON.stringify(declared))
    fail(`The bus shows ${JSON.stringify(members(shown))} where the interface file declares ${JSON.stringify(declared)}.`);
const unanswered = declared.methods.filter(name => typeof extension._service[name] !== 'function' &&
    typeof extension._service[`${name}Async`] !== 'function');
if (unanswered.length > 0)
    fail(`The extension does not answer ${unanswered.join(', ')}.`);
const [version] = call(client, BUS_NAME, BUS_NAME, 'Hello', new GLib.Variant('(u)', [2]), new GLib.VariantType('(u)'))
    .deepUnpack();
if (version !== 2)
    fail(`Hello answered version ${version} rather than 2.`);

extension.disable();
waitFor(() => !owned, `the extension to give up ${BUS_NAME}`);
Gio.bus_unwatch_name(watch);
if (globalStub.connected.size > 0)
    fail(`Disabling left ${globalStub.connected.size} of the shell's signals connected.`);
const [after] = call(client, client.get_unique_name(), 'org.freedesktop.DBus.Introspectable', 'Introspect', null,
    new GLib.VariantType('(s)')).deepUnpack();
if (members(after))
    fail('Disabling left the interface on the bus.');
print('The module form loads, exports its interface when enabled and takes it back when disabled.');
removeCopy();
