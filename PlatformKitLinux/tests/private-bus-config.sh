# Sourced by the wrappers that start a private session bus.
# A session bus configuration naming only the service folders given, so the bus never starts a
# program the machine installed in place of what the tests start themselves.
write_bus_config() {
    file=$1
    shift
    {
        echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
        echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
        echo '<busconfig>'
        echo '  <type>session</type>'
        echo '  <listen>unix:tmpdir=/tmp</listen>'
        echo '  <auth>EXTERNAL</auth>'
        for folder in "$@"; do echo "  <servicedir>$folder</servicedir>"; done
        echo '  <policy context="default">'
        echo '    <allow send_destination="*" eavesdrop="true"/>'
        echo '    <allow eavesdrop="true"/>'
        echo '    <allow own="*"/>'
        echo '  </policy>'
        echo '</busconfig>'
    } >"$file"
}
