"""An independent reader and writer of result files and JSON text, for cross-checks.

    peer.py decrypt PRIVATE_KEY RESULT_FILE     prints the JSON text's bytes
    peer.py encrypt PUBLIC_KEY JSON_FILE OUT    writes a result file holding JSON_FILE's bytes
    peer.py dumps ascii|utf8 JSON_FILE          prints json.dumps of the file's value
"""
import json
import sys

from Cryptodome.Cipher import AES, PKCS1_OAEP
from Cryptodome.Hash import SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Random import get_random_bytes


def decrypt(private_key_path, result_path):
    key = RSA.import_key(open(private_key_path, "rb").read())
    data = open(result_path, "rb").read()
    k = key.size_in_bytes()
    wrapped, nonce, tag, ciphertext = data[:k], data[k:k + 16], data[k + 16:k + 32], data[k + 32:]
    content_key = PKCS1_OAEP.new(key, hashAlgo=SHA1).decrypt(wrapped)
    text = AES.new(content_key, AES.MODE_EAX, nonce=nonce, mac_len=16).decrypt_and_verify(ciphertext, tag)
    json.loads(text.decode("utf-8"))
    sys.stdout.buffer.write(text)


def encrypt(public_key_path, json_path, out_path):
    key = RSA.import_key(open(public_key_path, "rb").read())
    text = open(json_path, "rb").read()
    content_key = get_random_bytes(16)
    nonce = get_random_bytes(16)
    ciphertext, tag = AES.new(content_key, AES.MODE_EAX, nonce=nonce, mac_len=16).encrypt_and_digest(text)
    wrapped = PKCS1_OAEP.new(key, hashAlgo=SHA1).encrypt(content_key)
    with open(out_path, "wb") as out:
        out.write(wrapped + nonce + tag + ciphertext)


def dumps(form, json_path):
    value = json.loads(open(json_path, "rb").read().decode("utf-8"))
    sys.stdout.buffer.write(json.dumps(value, ensure_ascii=(form == "ascii")).encode("utf-8"))


if __name__ == "__main__":
    {"decrypt": decrypt, "encrypt": encrypt, "dumps": dumps}[sys.argv[1]](*sys.argv[2:])
