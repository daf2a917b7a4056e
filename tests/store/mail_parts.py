"""Reads one e-mail's bytes with Python's email module, an independent MIME reader, and
prints as JSON its decoded subject and every leaf part: MIME type, charset label,
transfer encoding, disposition, file name and content. A text part's content is its
bytes decoded as UTF-8 ("utf8": false when they are not); any other part's content is
given in Base64.

usage: mail_parts.py MESSAGE_FILE
"""

import base64
import email
import email.policy
import json
import sys


def describe(part):
    payload = part.get_payload(decode=True)
    entry = {
        "type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "transfer": part.get("Content-Transfer-Encoding"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
    }
    if part.get_content_maintype() == "text":
        try:
            entry["text"] = payload.decode("utf-8")
            entry["utf8"] = True
        except UnicodeDecodeError:
            entry["utf8"] = False
    else:
        entry["base64"] = base64.b64encode(payload).decode("ascii")
    return entry


def main():
    with open(sys.argv[1], "rb") as message_file:
        message = email.message_from_binary_file(message_file, policy=email.policy.default)
    parts = [describe(part) for part in message.walk() if not part.is_multipart()]
    print(json.dumps({"subject": str(message["subject"]), "parts": parts}))


if __name__ == "__main__":
    main()
