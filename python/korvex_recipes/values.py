"""The value rules that every command shares: each listed value as the
Python value it stands for.

- Character: decoded from the table's code page, trailing blanks cut,
  leading blanks and digits kept ("009" stays text).
- Numeric and Float: a number, in exponent form too (" 1.111049E-01",
  "1E5"). In a field without decimals a whole number within 64 bits is an
  int ("12", "12.0", "1E5"), anything else a float; blanks, asterisks and
  text that is no number are None.
- Date: "yyyy-mm-dd"; None for blanks, zeros or no real date.
- Logical: True (T, Y) or False (F, N), either case; None for anything else.
"""
import datetime
import decimal

_INT64 = 1 << 63
_INTEGER_CHARS = str.maketrans("", "", " 0123456789+-")
_NUMBER_CHARS = str.maketrans("", "", " 0123456789.+-eE")
LOGICAL = {"T": True, "t": True, "Y": True, "y": True, "F": False, "f": False, "N": False, "n": False}


def parse_number(text, decimals):
    value = text.strip(" ")
    if not value or value.translate(_NUMBER_CHARS):
        return None
    try:
        number = decimal.Decimal(value)
    except decimal.InvalidOperation:
        return None
    if decimals == 0 and -_INT64 <= number < _INT64 and number == number.to_integral_value():
        return int(number)
    return float(value)


def parse_date(text):
    """An ISO date from the listing's C-locale value with four-digit years
    (mm/dd/yyyy, which korvex made from the stored yyyymmdd), or from the
    stored text where korvex left it as stored."""
    if len(text) == 10 and text[2] == "/" and text[5] == "/":
        text = text[6:10] + text[0:2] + text[3:5]
    text = text.strip(" ")
    if len(text) != 8 or not text.isdigit() or not text.isascii():
        return None
    try:
        return datetime.date(int(text[0:4]), int(text[4:6]), int(text[6:8])).isoformat()
    except ValueError:
        return None


class _DateCache(dict):
    """The ISO dates of the texts met, kept for the next time they come:
    dates repeat in a table. Its size is bounded: once it holds _DATES_KEPT
    texts, it begins again."""

    def __missing__(self, text):
        if len(self) >= _DATES_KEPT:
            self.clear()
        value = self[text] = parse_date(text)
        return value


# A table's dates span a few decades (each year 366 texts): so many are kept
# in one cache for all Date fields of a process, some 2 MB.
_DATES_KEPT = 16384
_DATES = _DateCache()


def _numbers(decimals):
    def numbers(column):
        # The common case in one step: a column of plain integers in a field
        # without decimals, or of numbers in one with decimals. Any value
        # the step cannot take sends the column through parse_number.
        text = "".join(column)
        try:
            if decimals == 0 and not text.translate(_INTEGER_CHARS):
                values = list(map(int, column))
                if not values or (-_INT64 <= min(values) and max(values) < _INT64):
                    return values
            elif decimals != 0 and not text.translate(_NUMBER_CHARS):
                return list(map(float, column))
        except ValueError:
            pass
        return [parse_number(c, decimals) for c in column]
    return numbers


def converter(kind, decimals):
    """The function that turns a column of listed values of a field of this
    kind (C, N, F, D or L) into its values."""
    if kind == "C":
        return lambda column: [c.rstrip(" ") for c in column]
    if kind == "L":
        return lambda column: list(map(LOGICAL.get, column))
    if kind == "D":
        return lambda column: list(map(_DATES.__getitem__, column))
    return _numbers(decimals)


def unique(names):
    """The names made unique, case aside: NAME, NAME_2."""
    seen = set()
    out = []
    for name in names:
        candidate, n = name, 1
        while candidate.casefold() in seen:
            n += 1
            candidate = "%s_%d" % (name, n)
        seen.add(candidate.casefold())
        out.append(candidate)
    return out
