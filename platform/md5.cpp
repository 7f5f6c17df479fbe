#include "platform/md5.h"

#include <QCryptographicHash>

struct Md5State {
  QCryptographicHash hash{QCryptographicHash::Md5};
};

Md5::Md5() : state(std::make_unique<Md5State>()) {}
Md5::~Md5() = default;

void Md5Add(Md5& md5, std::string_view bytes) {
  md5.state->hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string Md5Hex(const Md5& md5) {
  return md5.state->hash.result().toHex().toStdString();
}
