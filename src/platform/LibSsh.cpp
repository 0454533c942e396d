/*
 * Loads the SSH library at run time with dlopen and fills a table of function pointers from dlsym,
 * one for each libssh function the program calls. open does the loading and reports the first
 * missing piece as text. get opens the file named by fileName once for the whole process and hands
 * every caller the same table, or throws SshError with the reason. Callers go through the table's
 * members, not through linked symbols.
 */
#include "platform/LibSsh.h"

#include <dlfcn.h>

#include "platform/SshClient.h"

namespace glimra {

// The interface libssh 0.9 and 0.10 share.
const char *const LibSsh::fileName = "libssh.so.4";

std::optional<LibSsh> LibSsh::open(const char *name, QString *whyNot)
{
    // RTLD_NOW resolves every symbol at load, so a broken library fails here and not at a later
    // call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // whyNot must point to a string: each failure writes its reason there.
    if (!handle) {
        *whyNot = QStringLiteral("Uploading over SFTP needs the SSH library (%1), which cannot be loaded: %2")
                      .arg(QLatin1String(name), QString::fromLocal8Bit(dlerror()));
        return std::nullopt;
    }
    LibSsh library{};
    bool complete = true;
    // Casts the dlsym result to the member's own pointer type. Only the first missing symbol goes
    // into the reason, but every lookup still runs.
    const auto find = [&](auto &function, const char *symbol) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, symbol));
        if (!function && complete) {
            complete = false;
            *whyNot = QStringLiteral("Uploading over SFTP needs the SSH library (%1), but the one installed has no %2")
                          .arg(QLatin1String(name), QLatin1String(symbol));
        }
    };
    find(library.ssh_new, "ssh_new");
    find(library.ssh_free, "ssh_free");
    find(library.ssh_options_set, "ssh_options_set");
    find(library.ssh_connect, "ssh_connect");
    find(library.ssh_disconnect, "ssh_disconnect");
    find(library.ssh_get_error, "ssh_get_error");
    find(library.ssh_userauth_password, "ssh_userauth_password");
    find(library.ssh_get_server_publickey, "ssh_get_server_publickey");
    find(library.ssh_pki_export_pubkey_base64, "ssh_pki_export_pubkey_base64");
    find(library.ssh_key_type, "ssh_key_type");
    find(library.ssh_key_type_to_char, "ssh_key_type_to_char");
    find(library.ssh_key_free, "ssh_key_free");
    find(library.ssh_string_free_char, "ssh_string_free_char");
    find(library.ssh_channel_new, "ssh_channel_new");
    find(library.ssh_channel_open_session, "ssh_channel_open_session");
    find(library.ssh_channel_request_subsystem, "ssh_channel_request_subsystem");
    find(library.ssh_channel_write, "ssh_channel_write");
    find(library.ssh_channel_read_timeout, "ssh_channel_read_timeout");
    find(library.ssh_channel_is_eof, "ssh_channel_is_eof");
    find(library.ssh_channel_close, "ssh_channel_close");
    find(library.ssh_channel_free, "ssh_channel_free");
    if (!complete) {
        dlclose(handle);
        return std::nullopt;
    }
    // Kept open for the rest of the run: sessions may be made on any upload.
    return library;
}

const LibSsh &LibSsh::get()
{
    static QString whyNot;
    // A function-local static: the first call opens the library and later calls reuse the result.
    // A failed open is kept too, so each call throws the same reason without trying again.
    static const std::optional<LibSsh> library = open(fileName, &whyNot);
    if (!library)
        throw SshError(whyNot);
    return *library;
}

} // namespace glimra
