#include "tools/vornhost/lotus.h"

namespace vornhost {

LotusResult lotusToRecordStream(const std::vector<unsigned char>&, std::vector<unsigned char>&,
                                LotusCounts&, std::string&) {
    return LotusResult::NotLotus;
}

}  // namespace vornhost
