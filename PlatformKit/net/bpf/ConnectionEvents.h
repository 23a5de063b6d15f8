/* One new connection as the kernel hook hands it to user space; shared by the BPF program and its
   loader, so plain C with fixed-width fields only. */
#ifndef PELLORY_CONNECTION_EVENTS_H
#define PELLORY_CONNECTION_EVENTS_H

#define PELLORY_EVENT_OUTBOUND 0
#define PELLORY_EVENT_INBOUND 1

struct pellory_connection_event {
    __u32 tgid; /* the process */
    __u32 pid;  /* the thread that made the call */
    __u32 uid;
    __u16 family;  /* AF_INET or AF_INET6 */
    __u8 protocol; /* IPPROTO_TCP or IPPROTO_UDP */
    __u8 direction;
    __u16 local_port; /* host order; 0 when not yet chosen */
    __u16 remote_port;
    __u8 local[16]; /* network order; the first four bytes for AF_INET */
    __u8 remote[16];
    char comm[16];
    __u32 exe_device;   /* the calling process's executable file, as the kernel numbers its device */
    __u32 changes;      /* the count of changes to its pid (see process_changes) as it connected */
    __u64 exe_inode;    /* the same file's inode; 0 when unread */
    __u64 started;      /* the process's start, in ns of the kernel's monotonic clock; 0 when unread */
    __u64 started_boot; /* the same start on the clock that counts sleep too, as /proc shows it; 0 when unread */
};

/* The path of the calling process's program file as the kernel walks it, sent with the first event
   of a process the hook was not woken for lately, while the process still runs: the names from the
   file up, each ended by a NUL. */
#define PELLORY_PATH_BYTES 1024
#define PELLORY_PATH_NAME_BYTES 256
struct pellory_program_path {
    __u32 length;   /* bytes of names used */
    __u32 complete; /* 1 when the walk reached the root; else the names are only the path's end */
    char names[PELLORY_PATH_BYTES];
};

struct pellory_connection_record {
    struct pellory_connection_event event;
    struct pellory_program_path path;
};

/* The slots of the count of changes to each process (its program started anew, or its pid freed),
   by pid modulo the count. */
#define PELLORY_PROCESS_SLOTS 65536

#endif
