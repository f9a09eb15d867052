/*
 * Joins several trust stores into one by asking each for its certificates on every call and
 * appending the answers in store order. Nothing is cached, and duplicates stay in the list.
 */
#include "core/signing/providers/base.h"

namespace vivuruzoriz::signing {

CombinedTrustStore::CombinedTrustStore(std::initializer_list<std::shared_ptr<const TrustStore>> stores)
    : CombinedTrustStore(QList<std::shared_ptr<const TrustStore>>(stores))
{
}

CombinedTrustStore::CombinedTrustStore(const QList<std::shared_ptr<const TrustStore>>& stores)
{
    // Dropping nulls here lets the loops below dereference without a check.
    for (const auto& s : stores) {
        if (s)
            stores_.append(s);
    }
}

QList<QByteArray> CombinedTrustStore::roots() const
{
    QList<QByteArray> out;
    for (const auto& s : stores_)
        out += s->roots();
    return out;
}

QList<QByteArray> CombinedTrustStore::intermediates() const
{
    QList<QByteArray> out;
    for (const auto& s : stores_)
        out += s->intermediates();
    return out;
}

}  // namespace vivuruzoriz::signing
