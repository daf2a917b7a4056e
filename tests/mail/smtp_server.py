"""SMTP server with implicit TLS and mandatory AUTH for the mail tests.

Listens on 127.0.0.1 on a free port (or the one given, to come back where it was), writes that port to the ready file once it
accepts connections, and appends one JSON line per event (EHLO, AUTH attempt,
refused recipient, received message, QUIT) to the record file, which the tests
read. With --drop-after-data it cuts each connection once a message has arrived,
before its reply. Runs until SIGTERM or SIGINT, or until the test that started it is gone.
"""

import argparse
import asyncio
import base64
import json
import os
import signal
import ssl

from aiosmtpd.controller import UnthreadedController
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, **event):
        self._file.write(json.dumps(event) + "\n")
        self._file.flush()

    def close(self):
        self._file.close()


class Handler:
    def __init__(self, recorder, refused_recipients, drop_after_data):
        self._recorder = recorder
        self._refused = set(refused_recipients)
        self._drop_after_data = drop_after_data

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self._recorder.write(event="ehlo", name=hostname)
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self._refused:
            self._recorder.write(event="rcpt_refused", address=address)
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self._recorder.write(
            event="message",
            ehlo=session.host_name,
            login=session.login_data.decode("utf-8") if session.login_data else None,
            mail_from=envelope.mail_from,
            rcpt_tos=envelope.rcpt_tos,
            data=base64.b64encode(envelope.original_content).decode("ascii"),
        )
        if self._drop_after_data:
            # The message has arrived, and the sender never learns it: the connection goes
            # before the reply, as when a network fails or a time limit strikes just then.
            server.transport.abort()
            await asyncio.Event().wait()  # cancelled once the connection is gone
        return "250 2.0.0 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self._recorder.write(event="quit")
        return "221 Bye"


class Authenticator:
    def __init__(self, recorder, login, password):
        self._recorder = recorder
        self._login = login.encode("utf-8")
        self._password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            self._recorder.write(event="auth", mechanism=mechanism, success=False)
            return AuthResult(success=False, handled=False)
        success = auth_data.login == self._login and auth_data.password == self._password
        self._recorder.write(
            event="auth",
            mechanism=mechanism,
            login=auth_data.login.decode("utf-8", "replace"),
            password=auth_data.password.decode("utf-8", "replace"),
            success=success,
        )
        return AuthResult(success=success, handled=False, auth_data=auth_data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--login", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--refuse-recipient", action="append", default=[])
    parser.add_argument("--no-plain", action="store_true", help="offer AUTH LOGIN only")
    parser.add_argument(
        "--drop-after-data", action="store_true", help="record each message, then cut the connection unanswered"
    )
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    recorder = Recorder(args.record)
    loop = asyncio.new_event_loop()
    controller = UnthreadedController(
        Handler(recorder, args.refuse_recipient, args.drop_after_data),
        hostname="127.0.0.1",
        port=args.port,
        loop=loop,
        ssl_context=context,
        server_hostname="velorin-test-smtp",
        authenticator=Authenticator(recorder, args.login, args.password),
        auth_required=True,
        auth_exclude_mechanism=["PLAIN"] if args.no_plain else [],
        # The connection is encrypted from the first byte; aiosmtpd only knows
        # about STARTTLS and would otherwise refuse AUTH.
        auth_require_tls=False,
    )
    controller.begin()
    port = controller.server.sockets[0].getsockname()[1]

    # Written whole, then renamed: the test never reads a half-written port.
    partial = args.ready_file + ".partial"
    with open(partial, "w", encoding="ascii") as ready:
        ready.write("%d\n" % port)
    os.rename(partial, args.ready_file)

    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, loop.stop)
    # A test that crashed cannot stop its server: the server notices and stops itself.
    parent = os.getppid()

    def stop_when_orphaned():
        if os.getppid() != parent:
            loop.stop()
        else:
            loop.call_later(0.5, stop_when_orphaned)

    stop_when_orphaned()
    loop.run_forever()
    controller.end()
    loop.close()
    recorder.close()


if __name__ == "__main__":
    main()
