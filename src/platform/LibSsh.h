#pragma once

#include <QString>

#include <libssh/libssh.h>

#include <optional>

namespace glimra {

// The SSH library, opened on the first SFTP connection rather than linked: with it come OpenSSL
// and Kerberos, over half a megabyte that a program waiting all day in the background would hold
// for users who never upload over SFTP.
struct LibSsh
{
    decltype(&::ssh_new) ssh_new;
    decltype(&::ssh_free) ssh_free;
    decltype(&::ssh_options_set) ssh_options_set;
    decltype(&::ssh_connect) ssh_connect;
    decltype(&::ssh_disconnect) ssh_disconnect;
    decltype(&::ssh_get_error) ssh_get_error;
    decltype(&::ssh_userauth_password) ssh_userauth_password;
    decltype(&::ssh_get_server_publickey) ssh_get_server_publickey;
    decltype(&::ssh_pki_export_pubkey_base64) ssh_pki_export_pubkey_base64;
    decltype(&::ssh_key_type) ssh_key_type;
    decltype(&::ssh_key_type_to_char) ssh_key_type_to_char;
    decltype(&::ssh_key_free) ssh_key_free;
    decltype(&::ssh_string_free_char) ssh_string_free_char;
    decltype(&::ssh_channel_new) ssh_channel_new;
    decltype(&::ssh_channel_open_session) ssh_channel_open_session;
    decltype(&::ssh_channel_request_subsystem) ssh_channel_request_subsystem;
    decltype(&::ssh_channel_write) ssh_channel_write;
    decltype(&::ssh_channel_read_timeout) ssh_channel_read_timeout;
    decltype(&::ssh_channel_is_eof) ssh_channel_is_eof;
    decltype(&::ssh_channel_close) ssh_channel_close;
    decltype(&::ssh_channel_free) ssh_channel_free;

    // The installed library, opened once and kept; throws SshError saying what is missing.
    static const LibSsh &get();
    // Opens the library of this file name; nothing, with the reason, where it is missing or lacks
    // a function.
    static std::optional<LibSsh> open(const char *fileName, QString *whyNot);
    // The file name of the library's interface this program is built against.
    static const char *const fileName;
};

} // namespace glimra
