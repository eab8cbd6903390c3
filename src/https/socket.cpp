// The parts of the socket layer that both systems share.
#include "https/socket.h"

#include "platform/os_error.h"

std::string io_error_text(IoStage stage, uint32_t os_error) {
    std::string text = os_error_text(os_error);
    return stage == IoStage::request ? "io: " + text : text;
}
