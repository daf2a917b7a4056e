#pragma once
// The mail of the report exchange: a report request read from the results mailbox (its
// Message-ID, its sender and its attachments), and the reply that carries the report back.

#include <string>
#include <vector>

namespace serve {

struct Attachment {
    std::string name; // the file name the sender gave, without any folder
    std::string bytes;
};

struct Request {
    std::string message_id; // without angle brackets; empty when the message has none
    std::string sender;     // the From's address, which anyone can write
    std::vector<Attachment> attachments;
};

// Reads a message as the mailbox holds it. Throws std::runtime_error when it is not a MIME
// message at all.
Request read_request(const std::string& message);

// The Message-ID, without angle brackets, of the report of `file_name` answering the request
// `request_id`: the same on every try, so that a repeat after a crash shows as one message.
std::string report_message_id(const std::string& request_id, const std::string& file_name);

struct Reply {
    std::string from;
    std::string to;
    std::string request_id; // In-Reply-To and References
    std::string message_id;
    std::string subject;
    std::string body; // plain text, UTF-8
    std::string pdf_name;
    std::string pdf;
};

// The reply's bytes as they go to the SMTP server (CRLF line ends).
std::string compose_reply(const Reply& reply);

} // namespace serve
