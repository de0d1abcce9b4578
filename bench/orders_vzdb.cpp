// The generated class of bench/orders.def as an OrderStore, and the orders
// the group-commit rows append (vzbench_commit, vzbench_durable).
#include <cstdio>

#include "bench.h"
#include "orders.h"

namespace vzbench {
namespace {

// Adapts the generated ORDERS class to OrderStore, turning its return codes into a bool plus a
// text in error.
class VzOrders : public OrderStore {
 public:
  // The path is ignored, so the caller's choice of file has no effect here; open runs only if
  // define succeeded.
  bool create(const std::string&, int cache_kb) override {
    if (orders_.define() && orders_.open(cache_kb)) return true;
    error = "define or open failed";
    return false;
  }
  bool append(long id, const char* name, double amount) override {
    orders_.append_blank();
    orders_.id(id);
    orders_.name(name);
    orders_.amount(amount);
    return true;
  }
  bool commit() override {
    if (orders_.flush() == 1) return true;
    error = "flush failed";
    return false;
  }
  bool close() override {
    if (orders_.close() == 1) return true;
    error = "close failed";
    return false;
  }

 private:
  ORDERS orders_;
};

}  // namespace

std::unique_ptr<OrderStore> vzdb_orders() { return std::unique_ptr<OrderStore>(new VzOrders); }

// Scatters consecutive i: 1 gives 7919, 127 gives 1005713 - 1000003 = 5710. The modulus is prime,
// so keys repeat only after 1000003 values of i.
long order_name_key(long i) { return (i * 7919) % 1000003; }

// Zero padding makes text order match key order.
void order_name(long i, char (&out)[12]) { std::snprintf(out, sizeof out, "n%09ld", order_name_key(i)); }

double order_amount(long i) { return static_cast<double>(i) * 1.5; }

}  // namespace vzbench
