#!/usr/bin/env python3
"""Writes typical_urls.txt: 10,000 web addresses of the kind a browser meets
every day, for the URL parser benches. Deterministic (its own PRNG, no
network), so the file can be made again byte for byte:

    python3 bench/data/make_typical_urls.py > bench/data/typical_urls.txt

The mix: https mostly, some http; ASCII domain hosts mostly (an upper-case
letter now and then, a few punycode labels), about 3% internationalised
hosts, 2% IPv4, 1% IPv6, a few localhost; ports on about 5%, credentials on
about 1%; paths of slugs, dates, ids, file names and API routes, a few with
bytes that need encoding or with dot segments; queries on about a third,
fragments on about a tenth.
"""

import sys


class Rng:
    """splitmix64: stable across Python versions, unlike random's helpers."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def chance(self, percent):
        return self.below(10000) < percent * 100

    def pick(self, items):
        return items[self.below(len(items))]


WORDS = """
about account article articles blog category cart checkout community contact
content docs download downloads events explore feed files forum gallery guide
help home images index issues jobs learn library live login media members
music news news-and-events newsroom page pages people photos post posts
pricing product products profile projects question questions reference
release releases reviews search section service services settings shop
sport sports static store story support tag tags team topics travel
tutorials update user users video videos watch wiki world
""".split()

SLUG_WORDS = """
how to parse urls fast the best way guide for beginners in 2024 review new
why we moved our servers what you need know about climate change city council
votes on budget top ten places visit this summer recipe easy chocolate cake
understanding rust ownership model release notes version open source project
tips better sleep market update stocks rally after rate cut
""".split()

NAMES = """
example news-daily shopmart wikipedia github stackoverflow medium nytimes
bbc reddit amazon youtube twitter linkedin mozilla apple microsoft google
cloudflare wordpress blogspot tumblr imgur spotify netflix ebay etsy yahoo
weather openstreetmap archive gitlab npmjs pypi rust-lang python golang
docs-portal mail-service citybank univ-library travelguide recipes-online
""".split()

SUBDOMAINS = ["www."] * 12 + ["", "", "", "", "m.", "en.", "de.", "api.", "cdn.",
              "static.", "img.", "blog.", "docs.", "shop.", "news.", "accounts.",
              "media.", "assets-1.", "s3.eu-west-1.", "login."]

TLDS = [".com"] * 10 + [".org", ".org", ".net", ".net", ".de", ".co.uk", ".io",
        ".fr", ".jp", ".com.br", ".ru", ".edu", ".gov", ".info", ".nl", ".it",
        ".es", ".ca", ".com.au", ".in", ".dev", ".app"]

IDN_HOSTS = ["münchen.de", "www.bücher.example", "straße.de", "例え.jp",
             "пример.рф", "δοκιμή.gr", "café.fr", "www.zürich.ch", "日本語.jp",
             "한국.kr", "例子.中国", "españa.es", "københavn.dk", "øl.no",
             "mañana.com", "faß.de", "βιβλία.gr", "новости.рф"]

PUNYCODE_HOSTS = ["xn--mnchen-3ya.de", "www.xn--bcher-kva.example",
                  "xn--r8jz45g.jp", "xn--e1afmkfd.xn--p1ai"]

IPV6_HOSTS = ["[2001:db8::1]", "[::1]", "[2001:0db8:0000:0000:0000:ff00:0042:8329]",
              "[fe80::1ff:fe23:4567:890a]", "[2606:4700:4700::1111]",
              "[2001:db8:85a3::8a2e:370:7334]", "[::ffff:192.0.2.128]"]

EXTENSIONS = [".html", ".html", ".htm", ".php", ".aspx", ".jpg", ".png", ".svg",
              ".css", ".js", ".json", ".pdf", ".xml", ".webp", ".mp4", ".txt"]

QUERY_KEYS = ["q", "id", "page", "p", "sort", "lang", "ref", "s", "v", "t",
              "format", "limit", "offset", "category", "tab", "session", "token",
              "utm_source", "utm_medium", "utm_campaign", "fbclid", "gclid"]


def host(rng):
    roll = rng.below(1000)
    if roll < 30:
        return rng.pick(IDN_HOSTS)
    if roll < 50:
        return "%d.%d.%d.%d" % (rng.pick([10, 192, 172, 93, 151, 8]), rng.below(256),
                                rng.below(256), 1 + rng.below(254))
    if roll < 60:
        return rng.pick(IPV6_HOSTS)
    if roll < 65:
        return "localhost"
    if roll < 72:
        return rng.pick(PUNYCODE_HOSTS)
    name = rng.pick(SUBDOMAINS) + rng.pick(NAMES) + rng.pick(TLDS)
    if rng.chance(1):
        name = name.upper() if rng.chance(50) else name.capitalize()
    return name


def slug(rng):
    return "-".join(rng.pick(SLUG_WORDS) for _ in range(2 + rng.below(7)))


def segment(rng):
    roll = rng.below(100)
    if roll < 40:
        return rng.pick(WORDS)
    if roll < 55:
        return slug(rng)
    if roll < 68:
        return str(rng.below(10 ** (1 + rng.below(8))))
    if roll < 76:
        return "%016x" % rng.next() if rng.chance(50) else "%08x" % (rng.next() >> 32)
    if roll < 84:
        return "%04d/%02d/%02d" % (2015 + rng.below(10), 1 + rng.below(12), 1 + rng.below(28))
    if roll < 88:
        return rng.pick(["@", "~"]) + rng.pick(NAMES)
    if roll < 92:
        return rng.pick(["en-US", "de", "fr-FR", "ja", "pt-BR", "v1", "v2", "api", "amp"])
    if roll < 95:
        return rng.pick(WORDS).capitalize() + "_" + rng.pick(WORDS).capitalize()
    return rng.pick(["wiki/Special:Search", "a,b", "item;jsessionid=ABC123", "c++",
                     "100%25", "x=1", "file(1)", "it's", "$web"])


def path(rng):
    roll = rng.below(100)
    if roll < 6:
        return ""
    if roll < 14:
        return "/"
    segments = [segment(rng) for _ in range(1 + rng.below(5))]
    if rng.chance(35):
        name = rng.pick([rng.pick(WORDS), slug(rng), "index", "main.%06x" % rng.below(1 << 24),
                         "image-%dx%d" % (rng.pick([320, 640, 1024, 1920]),
                                          rng.pick([240, 480, 768, 1080]))])
        segments.append(name + rng.pick(EXTENSIONS))
    p = "/" + "/".join(segments)
    if rng.chance(20) and not p.endswith(tuple(EXTENSIONS)):
        p += "/"
    if rng.chance(3):
        # bytes that need encoding: a space, non-ASCII, a few specials
        p += "/" + rng.pick(["my file.pdf", "Montréal", "naïve café", "a|b", "{id}",
                             "é", "über-uns", "%E2%9C%93", "日本", "quote\"d"])
    if rng.chance(1):
        p = rng.pick(["/../", "/./", "/a/../"]) + p.lstrip("/")
    return p


def query(rng):
    if not rng.chance(35):
        return ""
    pairs = []
    for _ in range(1 + rng.below(5)):
        key = rng.pick(QUERY_KEYS)
        roll = rng.below(100)
        if roll < 35:
            value = str(rng.below(100000))
        elif roll < 60:
            value = rng.pick(WORDS)
        elif roll < 75:
            value = "+".join(rng.pick(SLUG_WORDS) for _ in range(1 + rng.below(4)))
        elif roll < 85:
            value = "%016x" % rng.next()
        elif roll < 92:
            value = "https%3A%2F%2F" + rng.pick(NAMES) + ".com%2F" + rng.pick(WORDS)
        elif roll < 96:
            value = rng.pick(["caf\u00e9", "a b", "x'y", "na\u00efve", "\u00fcber", "<b>", "\u65e5\u672c"])
        else:
            value = ""
        pairs.append(key + "=" + value)
    return "?" + "&".join(pairs)


def fragment(rng):
    if not rng.chance(10):
        return ""
    return "#" + rng.pick(["top", "comments", "section-2", "main-content", "!/home",
                           "respond", ":~:text=climate%20change", "page=3", slug(rng),
                           "L120-L134", "introduction", "footnote-1"])


def address(rng):
    scheme = "https" if rng.chance(85) else "http"
    userinfo = ""
    if rng.chance(1):
        userinfo = rng.pick(["user", "admin", "anonymous", "john.doe"])
        if rng.chance(70):
            userinfo += ":" + rng.pick(["secret", "p%40ss", "hunter2", ""])
        userinfo += "@"
    h = host(rng)
    port = ""
    if rng.chance(5):
        port = ":" + rng.pick(["8080", "8443", "3000", "8000", "443", "80", "9000", "5000"])
    return scheme + "://" + userinfo + h + port + path(rng) + query(rng) + fragment(rng)


def main():
    rng = Rng(0x4C554D56414E45)
    out = sys.stdout
    for _ in range(10000):
        out.write(address(rng) + "\n")


if __name__ == "__main__":
    main()
