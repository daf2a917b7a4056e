"""Independent scrambling of account values, for comparison with the program's.

Arguments: the key as 32 hexadecimal digits, then values as hexadecimal bytes. Prints
one scrambled text per value.
"""

import base64
import sys

key = bytes.fromhex(sys.argv[1])
for argument in sys.argv[2:]:
    value = bytes.fromhex(argument)
    shifted = "".join(chr((byte + key[i % 16]) % 256) for i, byte in enumerate(value))
    print(base64.urlsafe_b64encode(shifted.encode("utf-8")).decode("ascii"))
