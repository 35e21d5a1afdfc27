/* The ACS link library: one entry point, IPNcclido, and the records that
 * cross it. Records sent over the wire (the 301-byte ACS message, the 14-byte
 * keep-alive) are packed little-endian byte layouts; records that only carry
 * addresses inside the process keep their field order with pointer-sized
 * address fields. */
#ifndef NETSERV_H
#define NETSERV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NETSERV_DEFAULT_PORT 7800

enum {
    NETSERV_CMD_CLOSE = 3,
    NETSERV_CMD_OPEN = 6,
    NETSERV_CMD_REGISTER = 8,
    NETSERV_CMD_UNREGISTER = 9,
    NETSERV_CMD_SEND = 10
};

enum { NETSERV_EVENT_MESSAGE = 32780, NETSERV_NOTIFY_KIND = 64, ACS_MESSAGE_SIZE = 301, ACS_KEEPALIVE_SIZE = 14,
       NETSERV_EVENT_BLOCK_HEADER = 12 };

/* A notification of an incoming event: `kind` 64 and `*flag` 1 mark an ACS
 * event; `eventBlock` holds 12 bytes of the library's, then the 301-byte ACS
 * message. Valid only during the routine's call. */
typedef struct NetservNotification {
    int32_t kind;
    int32_t reserved[3];
    const int16_t *flag;
    const uint8_t *eventBlock;
} NetservNotification;

/* Called on the library's own network thread for every incoming event. */
typedef void (*NetservRoutine)(void *window, const NetservNotification *notification);

/* The link open block, the data of command 6. */
typedef struct NetservOpenBlock {
    int32_t one;         /* 1 */
    int32_t bufferSize;  /* 512 */
    int32_t version;     /* 112 */
    NetservRoutine routine; /* 0: events are not delivered */
    void *window;        /* handed back to the routine */
    int32_t message;     /* 32780 */
    const uint16_t *clientName; /* zero-terminated UTF-16, "talmo" */
} NetservOpenBlock;

/* The send descriptor, the data of command 10. */
typedef struct NetservSendDescriptor {
    int32_t size;       /* 16 */
    int32_t length;
    int32_t length2;    /* the length again */
    const void *message;
} NetservSendDescriptor;

/* Commands (results as the callers rely on them):
 *   3  handle, NULL: closes the link.
 *   6  0, open block: a new link handle (above 0); no network yet.
 *   8  handle, zero-terminated registration name "server[:port]/name":
 *      connects to the ACS server named before "/" and registers; above 0
 *      when registered, 0 or less when not.
 *   9  handle, registration name: drops the registration and the link
 *      (the handle is no longer valid).
 *   10 handle, send descriptor: above 0 when the server accepted the message.
 * Every wait on the server is bounded (NETSERV_TIMEOUT_MS, default 3000);
 * a failed call answers 0 or a negative value, it never blocks for longer. */
__attribute__((visibility("default"))) int32_t IPNcclido(int32_t handle, int32_t command, void *data);

#ifdef __cplusplus
}
#endif

#endif
