// The kernel side of the connection hook: every new connection of the machine, in the context of
// the process that makes it, handed to the filter through a ring buffer. Every hook allows what
// it sees and never waits for user space; a full ring drops the event and counts it.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "ConnectionEvents.h"

#define AF_INET 2
#define AF_INET6 10
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 1 << 20);
} events SEC(".maps");

// Events the full ring could not take: a global that user space reads through its mapping, with
// no system call, each time it takes a batch.
__u64 dropped = 0;

// An outbound TCP connection between its connect call and the choice of its local port, by socket
// cookie; a connect that fails before then leaves its entry for the LRU to reclaim.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct pellory_connection_event);
} connecting SEC(".maps");

// An unconnected UDP socket's destinations already seen, so each is one flow however many
// datagrams go to it.
struct udp_destination {
    __u64 cookie;
    __u8 address[16];
    __u16 port;
    __u16 pad[3];
};
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, struct udp_destination);
    __type(value, __u8);
} sent SEC(".maps");

static __always_inline void count_drop(void) { __sync_fetch_and_add(&dropped, 1); }

// The count of listen calls on each local port: user space trusts the listener it found on a port
// while the count reads as it did then.
__u32 port_listens[65536] = {};
// The process that last called listen on each local port, where user space looks for the listener
// first.
__u32 port_listener[65536] = {};

// Cleared by the loader where the kernel does not let these programs read the calling task.
const volatile __u8 read_process = 1;

// When user space was last woken, and what for: a process (by tgid, with its start and program)
// or a listening port (1 << 32 | port, with its listen count). User space reads the owner of an
// event it is woken for at once, while the process still runs; for a process it was woken for
// within the last half second, unchanged since, a listening port with no listen call on it since
// it was woken for it within the last minute, or a new process of a program file it was woken for
// within the last minute (whose path the event carries, so the process is named by it even once
// it has ended), it is woken at most every second (or when a quarter of the ring is full), so a
// burst of connections, a server's steady accepts, or short processes of one program cost a few
// wake-ups, not one each.
struct woken_for {
    __u64 at;
    __u32 stamp;
    __u32 pad;
};
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, __u64);
    __type(value, struct woken_for);
} woken SEC(".maps");
__u64 last_wake = 0;

#define WAKE_KNOWN_FOR_NS 500000000ULL
#define WAKE_PROGRAM_KNOWN_FOR_NS 60000000000ULL
#define WAKE_BATCH_NS 1000000000ULL

// The program files user space was woken for, by inode and device, and when.
struct program_file {
    __u64 inode;
    __u32 device;
    __u32 pad;
};
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, struct program_file);
    __type(value, __u64);
} woken_programs SEC(".maps");
#define WAKE_BYTES (1 << 18)

// Sets *fresh when user space was not woken for the event's process lately, so the event carries
// the path of its program.
static __always_inline __u64 wake_flags(const struct pellory_connection_event* event, int* fresh) {
    __u64 key;
    __u32 stamp;
    *fresh = 0;
    if (event->tgid != 0) {
        if (event->exe_inode == 0) return BPF_RB_FORCE_WAKEUP;
        key = event->tgid;
        stamp = (__u32)(event->started * 31 + event->exe_inode) ^ event->exe_device;
    } else {
        key = (1ULL << 32) | event->local_port;
        stamp = port_listens[event->local_port];
    }
    __u64 now = bpf_ktime_get_ns();
    struct woken_for* seen = bpf_map_lookup_elem(&woken, &key);
    // A port's listener, once found, stays while its listen count stands.
    const __u64 known_for = event->tgid != 0 ? WAKE_KNOWN_FOR_NS : WAKE_PROGRAM_KNOWN_FOR_NS;
    int known = seen && seen->stamp == stamp && now - seen->at < known_for;
    int wake_now = !known;
    if (!known) {
        struct woken_for value = {now, stamp, 0};
        bpf_map_update_elem(&woken, &key, &value, BPF_ANY);
        *fresh = event->tgid != 0;
    }
    if (!known && event->tgid != 0) {
        struct program_file file = {event->exe_inode, event->exe_device, 0};
        __u64* at = bpf_map_lookup_elem(&woken_programs, &file);
        if (at && now - *at < WAKE_PROGRAM_KNOWN_FOR_NS)
            wake_now = 0;
        else
            bpf_map_update_elem(&woken_programs, &file, &now, BPF_ANY);
    }
    if (wake_now || now - last_wake >= WAKE_BATCH_NS || bpf_ringbuf_query(&events, BPF_RB_AVAIL_DATA) >= WAKE_BYTES) {
        last_wake = now;
        return BPF_RB_FORCE_WAKEUP;
    }
    return BPF_RB_NO_WAKEUP;
}

// The record of an event with its program's path, built here: it is too large for the stack.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct pellory_connection_record);
} with_path SEC(".maps");

// The names of the path of `exe` from the file up to the root, crossing the mounts on the way, as
// d_path would read them; incomplete when it is deeper than the walk goes or longer than the names
// hold.
static __always_inline void walk_path(struct file* exe, struct pellory_program_path* path) {
    struct dentry* dentry = BPF_CORE_READ(exe, f_path.dentry);
    struct vfsmount* vfsmount = BPF_CORE_READ(exe, f_path.mnt);
    struct mount* mount = (struct mount*)((void*)vfsmount - bpf_core_field_offset(struct mount, mnt));
    __u32 offset = 0;
    path->complete = 0;
    for (int depth = 0; depth < 40; ++depth) {
        if (dentry == BPF_CORE_READ(vfsmount, mnt_root)) {
            // The top of a mount: the walk goes on from where it is mounted, until the root.
            struct mount* above = BPF_CORE_READ(mount, mnt_parent);
            if (above == mount) {
                path->complete = 1;
                break;
            }
            dentry = BPF_CORE_READ(mount, mnt_mountpoint);
            mount = above;
            vfsmount = &above->mnt;
            continue;
        }
        struct dentry* parent = BPF_CORE_READ(dentry, d_parent);
        // A top that is no mount's (a file system taken away): no whole path.
        if (parent == dentry || offset > PELLORY_PATH_BYTES - PELLORY_PATH_NAME_BYTES) break;
        long length = bpf_probe_read_kernel_str(&path->names[offset], PELLORY_PATH_NAME_BYTES,
                                                BPF_CORE_READ(dentry, d_name.name));
        if (length <= 0) break;
        offset += length;
        dentry = parent;
    }
    path->length = offset;
}

static __always_inline void emit(const struct pellory_connection_event* event) {
    int fresh = 0;
    const __u64 flags = wake_flags(event, &fresh);
    // A process new to the hook is named by its program's path from here, read while it runs:
    // one that ends at once is gone before user space can read it.
    if (fresh && read_process && event->tgid == (__u32)(bpf_get_current_pid_tgid() >> 32)) {
        __u32 zero = 0;
        struct pellory_connection_record* record = bpf_map_lookup_elem(&with_path, &zero);
        struct task_struct* task = (struct task_struct*)bpf_get_current_task();
        struct file* exe = BPF_CORE_READ(task, mm, exe_file);
        if (record && exe && BPF_CORE_READ(exe, f_inode, i_ino) == event->exe_inode) {
            record->event = *event;
            walk_path(exe, &record->path);
            if (bpf_ringbuf_output(&events, record, sizeof(*record), flags) != 0) count_drop();
            return;
        }
    }
    if (bpf_ringbuf_output(&events, (void*)event, sizeof(*event), flags) != 0) count_drop();
}

// The count of changes to each process, by pid modulo the slots: a new program started in it, or
// its last thread ended (so its pid may be used again). User space trusts what it read of a
// process the kernel gave no mark for while its count reads as it did then.
__u32 process_changes[PELLORY_PROCESS_SLOTS] = {};

SEC("tp_btf/sched_process_exec")
int BPF_PROG(pellory_exec, struct task_struct* task) {
    __u32 tgid = BPF_CORE_READ(task, tgid);
    __sync_fetch_and_add(&process_changes[tgid & (PELLORY_PROCESS_SLOTS - 1)], 1);
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(pellory_exit, struct task_struct* task) {
    // The group's count of live threads falls before this runs: at 0 the last one ends.
    if (BPF_CORE_READ(task, signal, live.counter) != 0) return 0;
    __u32 tgid = BPF_CORE_READ(task, tgid);
    __sync_fetch_and_add(&process_changes[tgid & (PELLORY_PROCESS_SLOTS - 1)], 1);
    return 0;
}

static __always_inline void fill_caller(struct pellory_connection_event* event) {
    __u64 ids = bpf_get_current_pid_tgid();
    event->tgid = ids >> 32;
    event->pid = (__u32)ids;
    // User space reading a count that moved since knows the process ended or started another
    // program meanwhile, and names it by its mark without looking for it in /proc.
    event->changes = process_changes[event->tgid & (PELLORY_PROCESS_SLOTS - 1)];
    event->uid = (__u32)bpf_get_current_uid_gid();
    bpf_get_current_comm(event->comm, sizeof(event->comm));
    // The process and the program it runs, so user space need not read /proc to tell that its
    // owner is the one it read before; left 0 where a read fails.
    if (!read_process) return;
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    event->started = BPF_CORE_READ(task, group_leader, start_time);
    // The start /proc/PID/stat shows, so user space need not read it for a process new to it.
    if (bpf_core_field_exists(task->start_boottime))
        event->started_boot = BPF_CORE_READ(task, group_leader, start_boottime);
    struct file* exe = BPF_CORE_READ(task, mm, exe_file);
    if (!exe) return;
    event->exe_inode = BPF_CORE_READ(exe, f_inode, i_ino);
    event->exe_device = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
}

static __always_inline __u8 protocol_of(struct bpf_sock_addr* ctx) {
    return ctx->type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
}

static __always_inline void fill_remote4(struct pellory_connection_event* event, struct bpf_sock_addr* ctx) {
    event->family = AF_INET;
    __u32 address = ctx->user_ip4;
    __builtin_memcpy(event->remote, &address, 4);
    event->remote_port = bpf_ntohs((__u16)ctx->user_port);
}

static __always_inline void fill_remote6(struct pellory_connection_event* event, struct bpf_sock_addr* ctx) {
    event->family = AF_INET6;
    __u32 words[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
    __builtin_memcpy(event->remote, words, 16);
    event->remote_port = bpf_ntohs((__u16)ctx->user_port);
}

// TCP waits for its local port (sock_ops below); connected UDP is new now.
static __always_inline void on_connect(struct bpf_sock_addr* ctx, struct pellory_connection_event* event) {
    event->protocol = protocol_of(ctx);
    event->direction = PELLORY_EVENT_OUTBOUND;
    fill_caller(event);
    if (event->protocol == IPPROTO_TCP) {
        __u64 cookie = bpf_get_socket_cookie(ctx);
        bpf_map_update_elem(&connecting, &cookie, event, BPF_ANY);
    } else {
        emit(event);
    }
}

SEC("cgroup/connect4")
int pellory_connect4(struct bpf_sock_addr* ctx) {
    struct pellory_connection_event event = {};
    if (ctx->type != SOCK_STREAM && ctx->type != SOCK_DGRAM) return 1;
    fill_remote4(&event, ctx);
    on_connect(ctx, &event);
    return 1;
}

SEC("cgroup/connect6")
int pellory_connect6(struct bpf_sock_addr* ctx) {
    struct pellory_connection_event event = {};
    if (ctx->type != SOCK_STREAM && ctx->type != SOCK_DGRAM) return 1;
    fill_remote6(&event, ctx);
    on_connect(ctx, &event);
    return 1;
}

// A datagram with its own destination: the first to each destination of a socket is new.
static __always_inline void on_send(struct bpf_sock_addr* ctx, struct pellory_connection_event* event) {
    struct udp_destination key = {};
    key.cookie = bpf_get_socket_cookie(ctx);
    __builtin_memcpy(key.address, event->remote, 16);
    key.port = event->remote_port;
    __u8 one = 1;
    if (bpf_map_update_elem(&sent, &key, &one, BPF_NOEXIST) != 0) return;
    event->protocol = IPPROTO_UDP;
    event->direction = PELLORY_EVENT_OUTBOUND;
    fill_caller(event);
    emit(event);
}

SEC("cgroup/sendmsg4")
int pellory_sendmsg4(struct bpf_sock_addr* ctx) {
    struct pellory_connection_event event = {};
    fill_remote4(&event, ctx);
    on_send(ctx, &event);
    return 1;
}

SEC("cgroup/sendmsg6")
int pellory_sendmsg6(struct bpf_sock_addr* ctx) {
    struct pellory_connection_event event = {};
    fill_remote6(&event, ctx);
    on_send(ctx, &event);
    return 1;
}

// Set by the loader where the accept path cannot be traced: accepted connections are then taken
// when their handshake completes, in no process's context, and their owner is the listener's,
// which the loader's side finds.
volatile __u32 accept_by_handshake = 0;

static __always_inline void on_passive(struct bpf_sock_ops* ctx) {
    struct pellory_connection_event event = {};
    event.protocol = IPPROTO_TCP;
    event.direction = PELLORY_EVENT_INBOUND;
    event.family = ctx->family;
    event.local_port = (__u16)ctx->local_port;
    // The kernel hands the port as a 32-bit network-order word: its 16 bits are the word's
    // upper half on a little-endian machine, so the low half alone reads 0 there.
    event.remote_port = (__u16)bpf_ntohl(ctx->remote_port);
    if (ctx->family == AF_INET) {
        __u32 local = ctx->local_ip4, remote = ctx->remote_ip4;
        __builtin_memcpy(event.local, &local, 4);
        __builtin_memcpy(event.remote, &remote, 4);
    } else {
        __u32 local[4] = {ctx->local_ip6[0], ctx->local_ip6[1], ctx->local_ip6[2], ctx->local_ip6[3]};
        __u32 remote[4] = {ctx->remote_ip6[0], ctx->remote_ip6[1], ctx->remote_ip6[2], ctx->remote_ip6[3]};
        __builtin_memcpy(event.local, local, 16);
        __builtin_memcpy(event.remote, remote, 16);
    }
    emit(&event);
}

// TCP_CONNECT is called from inside the connect call once the local port is chosen, before the
// first packet.
SEC("sockops")
int pellory_sockops(struct bpf_sock_ops* ctx) {
    if (ctx->op == BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB && accept_by_handshake) {
        on_passive(ctx);
        return 1;
    }
    if (ctx->op == BPF_SOCK_OPS_TCP_LISTEN_CB) {
        // Called in the listening process's own listen call.
        port_listener[(__u16)ctx->local_port] = (__u32)(bpf_get_current_pid_tgid() >> 32);
        __sync_fetch_and_add(&port_listens[(__u16)ctx->local_port], 1);
        return 1;
    }
    if (ctx->op != BPF_SOCK_OPS_TCP_CONNECT_CB) return 1;
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct pellory_connection_event* pending = bpf_map_lookup_elem(&connecting, &cookie);
    if (!pending) return 1;
    struct pellory_connection_event event = *pending;
    bpf_map_delete_elem(&connecting, &cookie);
    event.local_port = (__u16)ctx->local_port;
    if (ctx->family == AF_INET) {
        __u32 address = ctx->local_ip4;
        __builtin_memcpy(event.local, &address, 4);
    } else {
        __u32 words[4] = {ctx->local_ip6[0], ctx->local_ip6[1], ctx->local_ip6[2], ctx->local_ip6[3]};
        __builtin_memcpy(event.local, words, 16);
    }
    emit(&event);
    return 1;
}

// The accepted socket, in the acceptor's own context. bpf_get_func_ret reads the result whatever
// the function's parameters are, which changed across kernel versions.
SEC("fexit/inet_csk_accept")
int BPF_PROG(pellory_accept) {
    __u64 result = 0;
    if (bpf_get_func_ret(ctx, &result) != 0 || result == 0) return 0;
    struct sock* sk = (struct sock*)result;
    struct pellory_connection_event event = {};
    __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
    if (family != AF_INET && family != AF_INET6) return 0;
    event.family = family;
    event.protocol = IPPROTO_TCP;
    event.direction = PELLORY_EVENT_INBOUND;
    event.local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
    event.remote_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
    if (family == AF_INET) {
        __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
        __u32 remote = BPF_CORE_READ(sk, __sk_common.skc_daddr);
        __builtin_memcpy(event.local, &local, 4);
        __builtin_memcpy(event.remote, &remote, 4);
    } else {
        BPF_CORE_READ_INTO(&event.local, sk, __sk_common.skc_v6_rcv_saddr.in6_u.u6_addr8);
        BPF_CORE_READ_INTO(&event.remote, sk, __sk_common.skc_v6_daddr.in6_u.u6_addr8);
    }
    fill_caller(&event);
    emit(&event);
    return 0;
}
