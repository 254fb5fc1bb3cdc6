#include "school/status_rule.h"

namespace kamo::school {

void ApplyStatusRule(store::Decimal<4>& anual, store::Decimal<4>& final, store::String<20>& estado) {
  if (!passes(anual.get())) {
    (void)anual.set(store::Dec());
    (void)final.set(store::Dec());
    estado = kColoquio;
  } else {
    (void)final.set(anual.get());  // the same field type: always fits
    estado = kAprueba;
  }
}

}  // namespace kamo::school
