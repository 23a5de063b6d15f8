/* One new connection as the kernel hook hands it to user space; shared by the BPF program and its
   loader, so plain C with fixed-width fields only. */
#ifndef PELLORY_CONNECTION_EVENTS_H
#define PELLORY_CONNECTION_EVENTS_H

#define PELLORY_EVENT_OUTBOUND 0
#define PELLORY_EVENT_INBOUND 1

struct pellory_connection_event {
    __u32 tgid;   /* the process */
    __u32 pid;    /* the thread that made the call */
    __u32 uid;
    __u16 family; /* AF_INET or AF_INET6 */
    __u8 protocol; /* IPPROTO_TCP or IPPROTO_UDP */
    __u8 direction;
    __u16 local_port; /* host order; 0 when not yet chosen */
    __u16 remote_port;
    __u8 local[16]; /* network order; the first four bytes for AF_INET */
    __u8 remote[16];
    char comm[16];
    __u32 exe_device; /* the calling process's executable file, as the kernel numbers its device */
    __u64 exe_inode;  /* and its inode; 0 when unread */
    __u64 started;    /* the process's start, in ns of the kernel's monotonic clock; 0 when unread */
};

#endif
