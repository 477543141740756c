#!/usr/bin/env python3
"""Writes a deterministic corpus of realistic URLs for the URL parser benchmark.

One entry per line: the input, then a tab and a base URL when the input is a relative
reference. The mix: absolute http(s) URLs with varied hosts, paths, queries and fragments; a
few internationalised hosts, IPv4 and IPv6 hosts, user information and explicit ports; relative
references of every shape against page URLs; and other schemes (mailto, file, data, ws, the
program's own link scheme). Every entry parses.

usage: make_corpus.py OUTPUT [COUNT]
"""
import random
import sys

WORDS = ("about account api app assets blog books cart catalog chapter css docs download "
         "draft editor en export fonts help images img index js login news page posts "
         "products profile search settings share static story tag user v1 v2 view wiki "
         "writing 2024 2025 archive comments feed media release notes status").split()
DOMAINS = ("example.com corvelle.app github.com wikipedia.org google.com youtube.com "
           "amazon.co.uk bbc.co.uk nytimes.com stackoverflow.com mozilla.org w3.org "
           "cloudflare.net example.org gov.uk reddit.com medium.com archive.org "
           "news.ycombinator.com cdn.jsdelivr.net fonts.googleapis.com").split()
SUBDOMAINS = ["", "", "", "www.", "www.", "api.", "cdn.", "m.", "static.", "docs.", "en."]
IDN_HOSTS = ["bücher.de", "münchen.de", "例え.jp", "пример.рф", "παράδειγμα.δοκιμή",
             "xn--nxasmq6b.com", "café.fr", "straße.de", "日本語.jp", "한국.kr"]
EXTENSIONS = ["", "", "", ".html", ".php", ".png", ".jpg", ".js", ".css", ".json", ".pdf"]
VALUES = ["1", "42", "true", "en-US", "utf-8", "desc", "a%20b", "hello world", "ça va",
          "x=y", "2025-01-31T10:00:00Z", "abc_DEF-123", "%E2%9C%93", "q+r"]
KEYS = ["q", "id", "page", "sort", "lang", "ref", "utm_source", "utm_medium", "session",
        "filter", "format", "v", "token", "redirect_uri"]


def path(rng, max_segments=5):
    count = rng.randint(0, max_segments)
    segments = [rng.choice(WORDS) for _ in range(count)]
    if segments and rng.random() < 0.4:
        segments[-1] += rng.choice(EXTENSIONS)
    if rng.random() < 0.1:
        segments.insert(rng.randint(0, len(segments)), rng.choice([".", "..", "%2e"]))
    text = "/" + "/".join(segments)
    if count and rng.random() < 0.2:
        text += "/"
    return text


def query(rng):
    if rng.random() < 0.55:
        return ""
    pairs = [f"{rng.choice(KEYS)}={rng.choice(VALUES)}" for _ in range(rng.randint(1, 4))]
    return "?" + "&".join(pairs)


def fragment(rng):
    return "#" + rng.choice(WORDS) + rng.choice(["", "-2", "_top", ":~:text=hi"]) if rng.random() < 0.2 else ""


def host(rng):
    roll = rng.random()
    if roll < 0.05:
        return rng.choice(IDN_HOSTS)
    if roll < 0.08:
        return ".".join(str(rng.randint(1, 254)) for _ in range(4))
    if roll < 0.10:
        return rng.choice(["[::1]", "[2001:db8::8a2e:370:7334]", "[fe80::1]",
                           "[2001:0DB8:0000:0000:0000:0000:0000:0001]", "[::ffff:192.0.2.128]"])
    name = rng.choice(SUBDOMAINS) + rng.choice(DOMAINS)
    return name.upper() if rng.random() < 0.05 else name


def absolute(rng):
    scheme = rng.choice(["https"] * 6 + ["http"] * 3 + ["HTTPS"])
    authority = host(rng)
    if rng.random() < 0.03:
        authority = rng.choice(["user", "user:pass", "a%40b:p%3A"]) + "@" + authority
    if rng.random() < 0.06:
        authority += ":" + rng.choice(["8080", "443", "80", "3000", "8443"])
    return f"{scheme}://{authority}{path(rng)}{query(rng)}{fragment(rng)}"


def relative(rng):
    base = f"https://{rng.choice(SUBDOMAINS)}{rng.choice(DOMAINS)}{path(rng, 4)}{query(rng)}"
    kind = rng.random()
    if kind < 0.3:
        ref = "/".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))) + rng.choice(EXTENSIONS)
    elif kind < 0.5:
        ref = "../" * rng.randint(1, 3) + rng.choice(WORDS) + rng.choice(EXTENSIONS)
    elif kind < 0.7:
        ref = path(rng, 4)
    elif kind < 0.8:
        ref = query(rng) or "?page=2"
    elif kind < 0.9:
        ref = "#" + rng.choice(WORDS)
    else:
        ref = f"//{rng.choice(SUBDOMAINS)}{rng.choice(DOMAINS)}{path(rng, 3)}"
    return f"{ref}{query(rng) if kind < 0.7 else ''}\t{base}"


def other(rng):
    return rng.choice([
        f"mailto:{rng.choice(WORDS)}@{rng.choice(DOMAINS)}?subject={rng.choice(WORDS)}",
        f"file:///home/{rng.choice(WORDS)}/{rng.choice(WORDS)}.txt",
        f"file:///C:/Users/{rng.choice(WORDS)}/Documents/{rng.choice(WORDS)}.docx",
        "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
        f"wss://{rng.choice(DOMAINS)}/socket?channel={rng.choice(WORDS)}",
        f"corvelle://auth?verifier={rng.getrandbits(64):016x}",
        f"corvelle-shell://localhost/{rng.choice(WORDS)}.html",
        "about:blank",
        f"tel:+1-555-{rng.randint(1000, 9999)}",
        f"urn:isbn:{rng.randint(10**12, 10**13 - 1)}",
    ])


def main():
    output = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(20250131)
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        for _ in range(count):
            roll = rng.random()
            entry = absolute(rng) if roll < 0.72 else relative(rng) if roll < 0.92 else other(rng)
            out.write(entry + "\n")


if __name__ == "__main__":
    main()
