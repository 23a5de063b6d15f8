// Another program of the same user, for check-module-extension.js: run from a copy of gjs (not the
// file the extension serves), it connects where the extension's door says, calls every method the
// interface file declares and prints what each answered, as one line of JSON; then it prints every
// signal of the extension's that reached it, once the check's marker signal comes (a connection
// keeps its messages in order). Arguments: the interface file, the address.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';

const BUS_NAME = 'com.veskor.pellory.GnomeShell';
const OBJECT_PATH = '/com/veskor/pellory/GnomeShell';
const CHECK = 'com.veskor.pellory.Check';

// A value of each type the interface takes, so the bus lets the call through to the extension.
function sample(signature) {
    if (signature.startsWith('a'))
        return [];
    if (signature.startsWith('('))
        return [...signature.slice(1, -1).matchAll(/a?[^a]/g)].map(([s]) => sample(s));
    return {s: '', b: false}[signature] ?? 0;
}

const xml = new TextDecoder().decode(Gio.File.new_for_path(ARGV[0]).load_contents(null)[1]);
const iface = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface(BUS_NAME);
const bus = Gio.DBusConnection.new_for_address_sync(ARGV[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT, null,
    null);
const loop = new GLib.MainLoop(null, false);
const heard = [];
bus.signal_subscribe(null, null, null, OBJECT_PATH, null, Gio.DBusSignalFlags.NONE,
    (connection, sender, path, name, member) => {
        if (name !== CHECK) {
            heard.push(member);
            return;
        }
        print(JSON.stringify({heard}));
        loop.quit();
    });

const answers = {};
let waiting = iface.methods.length;
for (const method of iface.methods) {
    const signature = method.in_args.map(a => a.signature).join('');
    const parameters = new GLib.Variant(`(${signature})`, method.in_args.map(a => sample(a.signature)));
    bus.call(null, OBJECT_PATH, BUS_NAME, method.name, parameters, null, Gio.DBusCallFlags.NONE, -1, null,
        (connection, result) => {
            try {
                connection.call_finish(result);
                answers[method.name] = 'answered';
            } catch (e) {
                answers[method.name] = Gio.DBusError.get_remote_error(e) ?? e.message;
            }
            if (--waiting === 0)
                print(JSON.stringify({answers}));
        });
}
loop.run();
