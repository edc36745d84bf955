#include "engine/filenames.h"

#include <QTextCodec>

namespace {

// Private-use code points that stand for the bytes 0x80 to 0xFF outside valid UTF-8.
constexpr uint kEscapeBase = 0x10FE00;
constexpr uint kEscapeFirst = kEscapeBase + 0x80, kEscapeLast = kEscapeBase + 0xFF;

// Length of the valid UTF-8 sequence at `p` (up to `end`), and its code point; 0 when the bytes
// there are no valid sequence, or one that stands for an escape code point (decoding it as such
// would make two byte strings read alike); -1 when a valid sequence is cut off by `end`.
int sequenceAt(const uchar *p, const uchar *end, uint &code) {
  const uchar lead = p[0];
  int length;
  uint min;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (p + i >= end) return -1;
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
    // Overlong or out-of-range forms show at the second byte already; test them at the end.
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= kEscapeFirst && code <= kEscapeLast) return 0;
  return length;
}

void append(QString &out, uint code) {
  if (QChar::requiresSurrogates(code)) {
    out += QChar(QChar::highSurrogate(code));
    out += QChar(QChar::lowSurrogate(code));
  } else {
    out += QChar(ushort(code));
  }
}

class ExactUtf8Codec : public QTextCodec {
 public:
  QByteArray name() const override { return QByteArrayLiteral("UTF-8 (exact file names)"); }
  int mibEnum() const override { return 0x7FFF0106; }  // none of the registered ones

 protected:
  QString convertToUnicode(const char *in, int length, ConverterState *state) const override {
    // A sequence cut off at the end of the previous piece (streams decode piece by piece).
    QByteArray joined;
    if (state && state->remainingChars > 0) {
      for (int i = 0; i < state->remainingChars; ++i) joined += char(state->state_data[i]);
      joined.append(in, length);
      state->remainingChars = 0;
      in = joined.constData();
      length = joined.size();
    }
    QString out;
    out.reserve(length);
    const uchar *p = reinterpret_cast<const uchar *>(in), *end = p + length;
    while (p < end) {
      uint code = 0;
      const int n = sequenceAt(p, end, code);
      if (n == -1 && state && end - p <= 3) {
        state->remainingChars = int(end - p);
        for (int i = 0; i < state->remainingChars; ++i) state->state_data[i] = p[i];
        break;
      }
      if (n > 0) {
        append(out, code);
        p += n;
      } else {
        append(out, kEscapeBase + *p);
        ++p;
      }
    }
    return out;
  }

  QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override {
    QByteArray out;
    out.reserve(length * 3);
    int i = 0;
    if (state && state->remainingChars == 1) {  // a high surrogate ended the previous piece
      state->remainingChars = 0;
      if (length > 0 && in[0].isLowSurrogate()) {
        encode(out, QChar::surrogateToUcs4(ushort(state->state_data[0]), in[0].unicode()));
        i = 1;
      } else {
        out += '?';
      }
    }
    for (; i < length; ++i) {
      const QChar c = in[i];
      if (c.isHighSurrogate()) {
        if (i + 1 < length && in[i + 1].isLowSurrogate()) {
          encode(out, QChar::surrogateToUcs4(c, in[i + 1]));
          ++i;
        } else if (i + 1 == length && state) {
          state->remainingChars = 1;
          state->state_data[0] = c.unicode();
        } else {
          out += '?';
        }
      } else if (c.isLowSurrogate()) {
        out += '?';
      } else {
        encode(out, c.unicode());
      }
    }
    return out;
  }

 private:
  static void encode(QByteArray &out, uint code) {
    if (code >= kEscapeFirst && code <= kEscapeLast) {
      out += char(code - kEscapeBase);
    } else if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
};

}  // namespace

namespace {

QTextCodec *exactUtf8Codec() {
  // Codecs are registered by their construction and live as long as the process.
  static ExactUtf8Codec *codec = new ExactUtf8Codec;
  return codec;
}

}  // namespace

void useExactFileNames() {
  QTextCodec *current = QTextCodec::codecForLocale();
  if (current && current->mibEnum() != 106) return;  // not UTF-8: its names already round-trip
  QTextCodec::setCodecForLocale(exactUtf8Codec());
}

void useExactUtf8FileNames() {
  // Set only when another codec is in force: other threads encode names with it meanwhile.
  if (QTextCodec::codecForLocale() != exactUtf8Codec()) QTextCodec::setCodecForLocale(exactUtf8Codec());
}
