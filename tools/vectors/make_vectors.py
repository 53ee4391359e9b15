#!/usr/bin/env python3
"""Writes tests/vectors/derivations.json: fixed inputs and the expected results of
the system's own key derivations (account key bytes, MUK, SRP x, verifier, the
SRP exchange, verify hashes, public-key fingerprints).

This is a second, independent implementation written with the Python standard
library only, so the C++ code is checked against something other than itself.
Every input is fixed; running the script twice gives the same file.

Usage: tools/vectors/make_vectors.py [output path]
"""

import base64
import hashlib
import hmac
import json
import os
import random
import sys
import unicodedata

# ---------------------------------------------------------------- primitives


def hkdf_sha256(ikm: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def pbkdf2_sha256(password: bytes, salt: bytes, iterations: int) -> bytes:
    return hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 32)


def sha256(data: bytes) -> bytes:
    return hashlib.sha256(data).digest()


def b64url_nopad(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def b64url_strict_decode(text: str) -> bytes:
    if "=" in text:
        raise ValueError("padding not allowed")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def xor(a: bytes, b: bytes) -> bytes:
    assert len(a) == len(b)
    return bytes(x ^ y for x, y in zip(a, b))


def hexnum(n: int) -> str:
    """Lower-case hexadecimal without leading zeros (zero is "0")."""
    return format(n, "x")


# ---------------------------------------------------------------- account key

ALPHABET = "23456789ABCDEFGHJKLMNPQRSTVWXYZ"
FORMATS = {"A2": (6, 25, [5, 5, 5, 5, 5]), "A3": (6, 26, [6, 5, 5, 5, 5])}


def account_key_printed(fmt: str, uuid: str, secret: str) -> str:
    parts, pos = [fmt, uuid], 0
    for size in FORMATS[fmt][2]:
        parts.append(secret[pos : pos + size])
        pos += size
    return "-".join(parts)


def account_key_hkdf(fmt: str, uuid: str, secret: str) -> bytes:
    return hkdf_sha256(secret.encode("ascii"), uuid.encode("ascii"), fmt.encode("ascii"), 32)


# ---------------------------------------------------------------- passwords

# Characters with the Unicode White_Space property (PropList.txt).
WHITE_SPACE = set(
    [chr(c) for c in range(0x09, 0x0E)]
    + [" ", "\u0085", "\u00a0", "\u1680"]
    + [chr(c) for c in range(0x2000, 0x200B)]
    + ["\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
)


def normalize_password(pw: str) -> str:
    s = unicodedata.normalize("NFKD", pw)
    start, end = 0, len(s)
    while start < end and s[start] in WHITE_SPACE:
        start += 1
    while end > start and s[end - 1] in WHITE_SPACE:
        end -= 1
    return s[start:end]


def prehash_password(pw: str) -> str:
    return b64url_nopad(sha256(normalize_password(pw).encode("utf-8")))


def trim_white_space(s: str) -> str:
    start, end = 0, len(s)
    while start < end and s[start] in WHITE_SPACE:
        start += 1
    while end > start and s[end - 1] in WHITE_SPACE:
        end -= 1
    return s[start:end]


# ---------------------------------------------------------------- MUK


def compute_muk(alg, email, password, ak_bytes, salt, iterations):
    if alg == "PBES2g-HS256":
        derived_salt = hkdf_sha256(salt, email.lower().encode("utf-8"), b"PBES2g-HS256", 32)
        dk = pbkdf2_sha256(normalize_password(password).encode("utf-8"), derived_salt, iterations)
    elif alg == "PBES2-HS256":
        text = email.lower() + ":" + prehash_password(password)
        dk = pbkdf2_sha256(text.encode("utf-8"), salt, iterations)
    else:
        raise ValueError("unknown algorithm")
    return xor(dk, ak_bytes)


# ---------------------------------------------------------------- SRP groups


def pi_fixed(bits: int) -> int:
    """floor(pi * 2^bits), by Machin's formula in integer arithmetic."""
    guard = 64
    one = 1 << (bits + guard)

    def arctan_inv(x: int) -> int:
        total, term, n, sign, x2 = 0, one // x, 1, 1, x * x
        while term:
            total += sign * (term // n)
            term //= x2
            n += 2
            sign = -sign
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) >> guard


def modp_prime(bits: int, offset: int) -> int:
    """The Oakley/IKE construction: 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) pi) + offset)."""
    return (1 << bits) - (1 << (bits - 64)) - 1 + (1 << 64) * (pi_fixed(bits - 130) + offset)


SRP_2048_HEX = (
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
    "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
    "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
    "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
    "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
    "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73"
)


def is_probable_prime(n: int, rounds: int) -> bool:
    if n < 4:
        return n in (2, 3)
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    rng = random.Random(n & 0xFFFFFFFF)
    for _ in range(rounds):
        a = rng.randrange(2, n - 2)
        y = pow(a, d, n)
        if y in (1, n - 1):
            continue
        for _ in range(s - 1):
            y = y * y % n
            if y == n - 1:
                break
        else:
            return False
    return True


def build_groups():
    groups = {
        3: {"bits": 2048, "g": 2, "label": "5054A2048", "exponentSize": 27, "N": int(SRP_2048_HEX, 16)},
        4: {"bits": 3072, "g": 5, "label": "5054A3072", "exponentSize": 32, "N": modp_prime(3072, 1690314)},
        5: {"bits": 4096, "g": 5, "label": "5054A4096", "exponentSize": 38, "N": modp_prime(4096, 240904)},
        6: {"bits": 6144, "g": 5, "label": "5054A6144", "exponentSize": 43, "N": modp_prime(6144, 929484)},
        7: {"bits": 8192, "g": 19, "label": "5054A8192", "exponentSize": 48, "N": modp_prime(8192, 4743158)},
    }
    for number, grp in groups.items():
        n = grp["N"]
        assert n.bit_length() == grp["bits"], number
        # Safe primes: N and (N-1)/2 both prime. A typing error in N fails this.
        assert is_probable_prime(n, 4), number
        assert is_probable_prime((n - 1) // 2, 4), number
        # g generates the whole group (order N-1, not (N-1)/2): a quadratic non-residue.
        assert pow(grp["g"], (n - 1) // 2, n) == n - 1, number
    return groups


GROUPS = build_groups()


def select_group(method: str):
    if method.startswith("SRP-"):
        size = method[len("SRP-") :]
    elif method.startswith("SRPg-"):
        size = method[len("SRPg-") :]
    else:
        size = "4096"
    by_size = {"2048": 3, "3072": 4, "4096": 5, "6144": 6, "8192": 7}
    if size in ("1024", "1536"):
        raise ValueError("SRP group not found for method: " + method)
    return GROUPS[by_size.get(size, 5)]


# ---------------------------------------------------------------- SRP x


def compute_x(email: str, password: str, ak_bytes: bytes, auth: dict) -> int:
    """email already trimmed, password already normalised (as the SRP wrapper passes them)."""
    password = normalize_password(password)
    method = auth["method"]
    if method.startswith("SRP-"):
        prepared = prehash_password(password)
    elif method.startswith("SRPg-"):
        prepared = password
    else:
        raise ValueError("Unknown SRP method")
    salt = b64url_strict_decode(auth["salt"])
    if auth["alg"] == "PBES2g-HS256":
        derived_salt = hkdf_sha256(salt, email.lower().encode("utf-8"), method.encode("ascii"), 32)
        dk = pbkdf2_sha256(prepared.encode("utf-8"), derived_salt, auth["iterations"])
        return int.from_bytes(xor(dk, ak_bytes), "big")
    if auth["alg"] == "PBES2-HS256":
        dk = pbkdf2_sha256(prepared.encode("utf-8"), salt, auth["iterations"])
        combined = xor(dk, ak_bytes)
        inner = hashlib.sha1((email.lower() + ":" + combined.hex()).encode("utf-8")).digest()
        return int.from_bytes(hashlib.sha1(salt + inner).digest(), "big")
    raise ValueError("Incompatible SRP algorithm")


def srp_x_for_credentials(email, password, ak_bytes, auth):
    """What the wrapper does before computeX: trim the email, normalise the password."""
    return compute_x(trim_white_space(email), normalize_password(password), ak_bytes, auth)


def public_value_ok(value: int, n: int) -> bool:
    from math import gcd

    return value % n != 0 and gcd(value, n) == 1


def srp_session(grp, k, x, a, b):
    n, g = grp["N"], grp["g"]
    v = pow(g, x, n)
    big_a = pow(g, a, n)
    # The server's side: B = k*v + g^b mod N.
    big_b = (k * v + pow(g, b, n)) % n
    assert public_value_ok(big_a, n) and public_value_ok(big_b, n)
    u = int.from_bytes(sha256((hexnum(big_a) + hexnum(big_b)).encode("ascii")), "big")
    base = (big_b - k * pow(g, x, n)) % n
    s_client = pow(base, a + u * x, n)
    s_server = pow(big_a * pow(v, u, n), b, n)
    assert s_client == s_server
    key = sha256(hexnum(s_client).encode("ascii"))
    return {"v": v, "A": big_a, "B": big_b, "u": u, "S": s_client, "key": key}


# ---------------------------------------------------------------- verify hashes


def client_verify_hash(account_key_uuid: str, session_id: str) -> str:
    return b64url_nopad(sha256(sha256(account_key_uuid.encode("utf-8")) + sha256(session_id.encode("utf-8"))))


def server_verify_hash(session_id: str, client_hash: str) -> str:
    return b64url_nopad(sha256(sha256(session_id.encode("utf-8")) + sha256(client_hash.encode("ascii"))))


# ---------------------------------------------------------------- fingerprint


def fingerprint(e: bytes, n: bytes):
    digest = sha256(str(len(e)).encode("ascii") + b"\x00" + e + n)
    data = digest[:24]
    legible = " ".join(data[i : i + 3].hex() for i in range(0, 24, 3))
    return data, legible


def deterministic_prime(rng: random.Random, bits: int) -> int:
    while True:
        c = rng.getrandbits(bits) | (1 << (bits - 1)) | (1 << (bits - 2)) | 1
        if is_probable_prime(c, 16) and (c - 1) % 65537 != 0:
            return c


# ---------------------------------------------------------------- the fixture


def det_bytes(label: str, count: int) -> bytes:
    """Fixed pseudo-random bytes named by a label (inputs only, never keys in use)."""
    out, i = b"", 0
    while len(out) < count:
        out += sha256(f"{label}/{i}".encode("ascii"))
        i += 1
    return out[:count]


def det_chars(label: str, count: int) -> str:
    return "".join(ALPHABET[b % len(ALPHABET)] for b in det_bytes(label, count))


def main() -> None:
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "vectors", "derivations.json"
    )

    # Account keys.
    keys = {}
    account_keys = []
    for fmt in ("A2", "A3"):
        id_len, secret_len, _ = FORMATS[fmt]
        uuid = det_chars(f"ak-id-{fmt}", id_len)
        secret = det_chars(f"ak-secret-{fmt}", secret_len)
        printed = account_key_printed(fmt, uuid, secret)
        hk = account_key_hkdf(fmt, uuid, secret)
        keys[fmt] = {"printed": printed, "hkdf": hk, "uuid": uuid}
        account_keys.append(
            {
                "typed": printed.lower().replace("-", " "),
                "format": fmt,
                "uuid": uuid,
                "key": secret,
                "string": printed,
                "hkdf": hk.hex(),
            }
        )

    # Password preparation.
    passwords = [
        "correct horse battery staple",
        "  padded password\t\n",
        "Pa\u0301ssw\u00f6rd",  # decomposed a + acute, composed o-umlaut
        "\u00a0\u3000fi\ufb01\u2460 \u2003",  # no-break and ideographic spaces, ligature, circled digit
        "",
        "\u212b\u00c5",  # angstrom sign and A-ring: both decompose to A + ring
    ]
    prehash = [
        {"password": pw, "normalized": normalize_password(pw), "prehash": prehash_password(pw)} for pw in passwords
    ]

    # MUK.
    muk_cases = []
    muk_inputs = [
        ("PBES2g-HS256", "Wendy.Appleseed@Example.COM", "correct horse battery staple", "A3", 100),
        ("PBES2g-HS256", "wendy@example.com", "  Pa\u0301ssw\u00f6rd ", "A2", 1000),
        ("PBES2-HS256", "Wendy.Appleseed@Example.COM", "correct horse battery staple", "A3", 100),
        ("PBES2-HS256", "JOS\u00c9@example.org", "Pa\u0301ssw\u00f6rd", "A2", 1000),
    ]
    for i, (alg, email, pw, fmt, iters) in enumerate(muk_inputs):
        salt = det_bytes(f"muk-salt-{i}", 16)
        muk = compute_muk(alg, email, pw, keys[fmt]["hkdf"], salt, iters)
        muk_cases.append(
            {
                "alg": alg,
                "email": email,
                "password": pw,
                "accountKey": keys[fmt]["printed"],
                "salt": b64url_nopad(salt),
                "iterations": iters,
                "muk": muk.hex(),
            }
        )

    # SRP x and the verifier.
    x_cases = []
    x_inputs = [
        ("SRPg-4096", "PBES2g-HS256", " Wendy.Appleseed@Example.COM ", "correct horse battery staple", "A3", 100),
        ("SRPg-4096", "PBES2-HS256", "wendy@example.com", "  Pa\u0301ssw\u00f6rd\t", "A3", 1000),
        ("SRP-4096", "PBES2g-HS256", "wendy@example.com", "correct horse battery staple", "A2", 100),
        ("SRP-4096", "PBES2-HS256", "Wendy.Appleseed@Example.COM\n", "Pa\u0301ssw\u00f6rd", "A2", 1000),
        ("SRPg-2048", "PBES2g-HS256", "wendy@example.com", "correct horse battery staple", "A3", 100),
        ("SRP-3072", "PBES2-HS256", "wendy@example.com", "correct horse battery staple", "A3", 100),
        ("SRPg-6144", "PBES2g-HS256", "wendy@example.com", "correct horse battery staple", "A3", 100),
        ("SRPg-8192", "PBES2g-HS256", "wendy@example.com", "correct horse battery staple", "A3", 100),
        ("SRPg-9999", "PBES2g-HS256", "wendy@example.com", "correct horse battery staple", "A3", 100),
    ]
    for i, (method, alg, email, pw, fmt, iters) in enumerate(x_inputs):
        auth = {"method": method, "alg": alg, "iterations": iters, "salt": b64url_nopad(det_bytes(f"srp-salt-{i}", 16))}
        x = srp_x_for_credentials(email, pw, keys[fmt]["hkdf"], auth)
        grp = select_group(method)
        x_cases.append(
            {
                "userAuth": auth,
                "email": email,
                "password": pw,
                "accountKey": keys[fmt]["printed"],
                "groupBits": grp["bits"],
                "x": hexnum(x),
                "verifier": hexnum(pow(grp["g"], x, grp["N"])),
            }
        )

    # Full exchanges with fixed ephemeral secrets.
    sessions = []
    session_inputs = [
        ("SRPg-4096", "PBES2g-HS256", "Wendy.Appleseed@Example.COM", "A3", "kq5ngwnltnhxbbhrz4z3yiqz3i", "plain"),
        ("SRP-4096", "PBES2-HS256", "wendy@example.com", "A2", "2vz6bdmfmjcrzlhhdiwvgkbngu", "plain"),
        ("SRPg-2048", "PBES2g-HS256", "wendy@example.com", "A3", "3jqkzb5p3xh7npz4qq5y2vt4sa", "odd"),
        ("SRPg-3072", "PBES2g-HS256", "wendy@example.com", "A3", "s6gxkoxq3bbyzgwzl4snf2ufmu", "plain"),
        ("SRPg-6144", "PBES2g-HS256", "wendy@example.com", "A3", "ivgk3o5d7jk5gtkzm7xkx5nzdq", "plain"),
        ("SRPg-8192", "PBES2g-HS256", "wendy@example.com", "A3", "gcv5lqoiyyzc6kgdnw2zlbcyfe", "plain"),
    ]
    for i, (method, alg, email, fmt, session_id, shape) in enumerate(session_inputs):
        grp = select_group(method)
        auth = {"method": method, "alg": alg, "iterations": 100, "salt": b64url_nopad(det_bytes(f"ses-salt-{i}", 16))}
        password = "correct horse battery staple"
        x = srp_x_for_credentials(email, password, keys[fmt]["hkdf"], auth)
        k = int.from_bytes(session_id.encode("ascii"), "big")
        size = max(32, grp["exponentSize"])
        attempt = 0
        while True:
            a = int.from_bytes(det_bytes(f"ses-a-{i}-{attempt}", size), "big")
            b = int.from_bytes(det_bytes(f"ses-b-{i}-{attempt}", size), "big")
            res = srp_session(grp, k, x, a, b)
            odd = len(hexnum(res["A"])) % 2 == 1 and len(hexnum(res["B"])) % 2 == 1
            # "odd": A and B whose hexadecimal texts have an odd number of digits,
            # so u is seen to hash the text without a leading zero.
            if shape != "odd" or odd:
                break
            attempt += 1
        sessions.append(
            {
                "userAuth": auth,
                "email": email,
                "password": password,
                "accountKey": keys[fmt]["printed"],
                "sessionID": session_id,
                "groupBits": grp["bits"],
                "x": hexnum(x),
                "k": hexnum(k),
                "a": hexnum(a),
                "b": hexnum(b),
                "v": hexnum(res["v"]),
                "A": hexnum(res["A"]),
                "B": hexnum(res["B"]),
                "u": hexnum(res["u"]),
                "S": hexnum(res["S"]),
                "key": res["key"].hex(),
            }
        )

    groups = [
        {"group": num, "bits": g["bits"], "g": g["g"], "label": g["label"], "N": hexnum(g["N"])}
        for num, g in sorted(GROUPS.items())
    ]

    # Verify hashes of the sign-in.
    verify = []
    for ak_uuid, session_id in (
        (keys["A3"]["uuid"], "kq5ngwnltnhxbbhrz4z3yiqz3i"),
        (keys["A2"]["uuid"], "2vz6bdmfmjcrzlhhdiwvgkbngu"),
        ("", ""),
    ):
        ch = client_verify_hash(ak_uuid, session_id)
        verify.append(
            {
                "accountKeyUuid": ak_uuid,
                "sessionID": session_id,
                "clientVerifyHash": ch,
                "serverVerifyHash": server_verify_hash(session_id, ch),
            }
        )

    # Fingerprints of a fixed 2048-bit RSA public key.
    rng = random.Random(20240517)
    p = deterministic_prime(rng, 1024)
    q = deterministic_prime(rng, 1024)
    n = (p * q).to_bytes(256, "big")
    fps = []
    for e in (b"\x01\x00\x01", b"\x00\x01\x00\x01", b"\x03"):
        data, legible = fingerprint(e, n)
        fps.append({"e": e.hex(), "n": n.hex(), "data": data.hex(), "legible": legible})

    doc = {
        "about": "Generated by tools/vectors/make_vectors.py. Bytes are lower-case hex; big numbers are "
        "lower-case hex without leading zeros. SRP emails and passwords are the raw inputs of the "
        "SRP wrapper (it trims the email and normalises the password).",
        "accountKeys": account_keys,
        "passwords": prehash,
        "muk": muk_cases,
        "srpGroups": groups,
        "srpX": x_cases,
        "srpSessions": sessions,
        "verifyHashes": verify,
        "fingerprints": fps,
    }
    with open(out_path, "w", encoding="ascii") as f:
        json.dump(doc, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
