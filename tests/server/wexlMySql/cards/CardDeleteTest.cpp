// Gateway card deletion on the throwaway MariaDB: complete and for
// re-insertion, the removed-id and voter-link records, open activity moved to
// history, an unknown card, and a failing resource statement that must not
// leave a resource without its card.
#include <arpa/inet.h>

#include <set>

#include "Cerror.h"
#include "cardStoreFixture.h"

namespace {

// Both cards have the same kinds of rows, so each test can check what goes and what must stay.
class CardDeleteTest : public CardStoreTest {
protected:
    // Card 1 (PSAP 100): radio 11, radio 12 and voter 19; card 2 (PSAP 200):
    // radio 21 and voter 29. Links: 19 over 11 and 21, 29 over 12.
    void SetUp() override
    {
        CardStoreTest::SetUp();
        addCard(1);
        addCard(2, 200);
        addResource(11, 1);
        addResource(12, 1);
        addResource(19, 1, 10);
        addResource(21, 2);
        addResource(29, 2, 10);
        exec("insert into radio_details (res_id) values (11), (12), (21)");
        // The links cross between the cards on purpose: deleting card 1 reaches links whose other
        // end is on card 2.
        exec("insert into voter_res (voter_id, res_id) values (19, 11), (19, 21), (29, 12)");
        exec("insert into ws_neighbours values (11, 21), (21, 12)");
        exec("insert into voter_res_corrupt (voter_id, res_id) values (19, 11), (29, 21)");
        exec("insert into wexl_card_status (card_id) values (1), (2)");
        exec("insert into wexl_card_versions (card_id) values (1), (2)");
        exec("insert into card_session_parm (card_id) values (1), (2)");
        // An open call on radio 11, to be moved to the history by a full deletion.
        exec("insert into active_pstn_connection (con_res_id, line_id, call_start_time) values "
             "(11, 1, '2026-01-02 03:00:00')");
    }
    // Sorted pairs of voter and radio, such as "19-11,19-21"; no links give an empty string, not
    // NULL.
    std::string links()
    {
        return scalar("select ifnull(group_concat(concat(voter_id, '-', res_id) order by voter_id, res_id), '') "
                      "from voter_res");
    }
    std::string removedLinks()
    {
        return scalar("select ifnull(group_concat(concat(voter_id, '-', res_id) order by voter_id, res_id), '') "
                      "from removed_voter_res");
    }
};

TEST_F(CardDeleteTest, AFullDeleteRemovesEverythingOfTheCardAndMovesItsActivity)
{
    // The card id is in network order. User 6 appears later in the history row, and the final 1
    // asks for the full deletion.
    EXPECT_EQ(db_.deleteCardFromDB(htons(1), 6, 1), 0);
    EXPECT_EQ(count("wexl_card", "card_id = 1"), 0);
    EXPECT_EQ(resourcesOf(1), "");
    EXPECT_EQ(count("wexl_card_status", "card_id = 1"), 0);
    EXPECT_EQ(count("wexl_card_versions", "card_id = 1"), 0);
    EXPECT_EQ(count("card_session_parm", "card_id = 1"), 0);
    EXPECT_EQ(count("radio_details"), 1) << "radio 21 stays";
    EXPECT_EQ(count("res_groups", "resource_id in (11, 12, 19)"), 0);
    // All three links go: two through voter 19 and 29-12 through radio 12, though voter 29 is on
    // the other card.
    EXPECT_EQ(links(), "");
    EXPECT_EQ(removedLinks(), "19-11,19-21,29-12");
    // Each of the two rows has a radio of card 1 on one side, which is enough to remove it.
    EXPECT_EQ(count("ws_neighbours"), 0);
    // The pair 29-21 lies wholly on card 2 and stays.
    EXPECT_EQ(scalar("select group_concat(concat(voter_id, '-', res_id)) from voter_res_corrupt"), "29-21");
    EXPECT_EQ(scalar("select group_concat(rem_id order by rem_id) from removed_res_element"), "11,12,19");
    EXPECT_EQ(count("active_pstn_connection"), 0);
    // The open call is closed in the name of the user who deleted the card.
    EXPECT_EQ(scalar("select concat(con_res_id, ':', destroy_user_id) from pstn_connection_hist"), "11:6");
    EXPECT_EQ(count("wexl_card", "card_id = 2"), 1);
    EXPECT_EQ(count("wexl_card_status", "card_id = 2"), 1);
}

TEST_F(CardDeleteTest, ADeleteForReinsertionKeepsTheVoterAndTheCardsOtherRows)
{
    std::set<uint16_t> removed;
    // The test opens and commits the transaction around this variant itself.
    db_.connection().query("begin").exec();
    EXPECT_EQ(db_.deleteCardFromDB1(removed, htons(1), 6, 0), 0);
    db_.connection().query("commit").exec();
    // The set reports the deleted radios in network order. Voter 19 is not in it because it was
    // kept.
    EXPECT_EQ(removed, (std::set<uint16_t>{htons(11), htons(12)}));
    EXPECT_EQ(resourcesOf(1), "19");
    // The links of radios 11 and 12 went with those radios, whoever the voter was.
    EXPECT_EQ(links(), "19-21") << "the voter keeps its link to the other card's radio";
    EXPECT_EQ(count("wexl_card_status", "card_id = 1"), 1);
    EXPECT_EQ(count("wexl_card_versions", "card_id = 1"), 1);
    EXPECT_EQ(count("card_session_parm", "card_id = 1"), 1);
    // Neighbour rows, corrupt links and the open call survive even where they name a deleted
    // radio, unlike in the full deletion.
    EXPECT_EQ(count("ws_neighbours"), 2);
    EXPECT_EQ(count("voter_res_corrupt"), 2);
    EXPECT_EQ(count("active_pstn_connection"), 1);
}

TEST_F(CardDeleteTest, AnUnknownCardChangesNothing)
{
    // The code -45 reports that there is no such card. All five resources stay and no removal is
    // recorded.
    EXPECT_EQ(db_.deleteCardFromDB(htons(77), 6, 1), -45);
    EXPECT_EQ(count("wexl_card"), 2);
    EXPECT_EQ(count("res_element"), 5);
    EXPECT_EQ(count("removed_res_element"), 0);
}

TEST_F(CardDeleteTest, RemovedIdsAndLinksAreRecordedOnceWithTheLastTime)
{
    db_.deleteResource(11, 1);
    // Dating the first records back makes the renewal by the second deletion visible.
    exec("update removed_res_element set remove_time = '2020-01-01 00:00:00'");
    exec("update removed_voter_res set removed_at = '2020-01-01 00:00:00'");
    // The radio returns under its old id, so deleting it again meets the records of the first
    // time.
    addResource(11, 1);
    exec("insert into voter_res (voter_id, res_id) values (19, 11)");
    db_.deleteResource(11, 1);
    // Still one row for the id: the existing record is renewed, not doubled.
    EXPECT_EQ(count("removed_res_element", "rem_id = 11"), 1);
    EXPECT_EQ(count("removed_res_element", "remove_time > '2021-01-01'"), 1);
    EXPECT_EQ(count("removed_voter_res", "voter_id = 19 and res_id = 11"), 1);
    EXPECT_EQ(count("removed_voter_res", "removed_at > '2021-01-01'"), 1);
}

// A statement of the resource deletion that the database refuses.
class FailingResourceStatement : public CardDeleteTest {
protected:
    void SetUp() override
    {
        CardDeleteTest::SetUp();
        // The trigger fires for each row deleted, so it needs the radio_details rows that the base
        // set-up inserted. Its signal makes the whole delete statement fail.
        exec("create trigger radio_details_refuse before delete on radio_details for each row "
             "signal sqlstate '45000' set message_text = 'refused'");
    }
};

TEST_F(FailingResourceStatement, RollsTheCardDeletionBackAndRaisesTheError)
{
    // The full deletion passes the database error on as Cerror, and the checks below show that its
    // earlier and later steps left no trace.
    EXPECT_THROW(db_.deleteCardFromDB(htons(1), 6, 1), Cerror);
    EXPECT_EQ(count("wexl_card", "card_id = 1"), 1) << "the card stays with its resources";
    EXPECT_EQ(resourcesOf(1), "11,12,19");
    EXPECT_EQ(count("wexl_card_status", "card_id = 1"), 1);
    EXPECT_EQ(count("removed_res_element"), 0);
    EXPECT_EQ(links(), "19-11,19-21,29-12");
}

TEST_F(FailingResourceStatement, RollsTheCardUpdateBackAndRaisesTheError)
{
    // The request names radio 13 alone, so the update has to delete radios 11 and 12 and runs into
    // the trigger.
    DeviceRequest r = deviceRequest(1, 100, "One", {configured(13, "r13", 0, {1})});
    std::set<uint16_t> removed;
    EXPECT_THROW(update(r, 1, removed), Cerror);
    EXPECT_EQ(resourcesOf(1), "11,12,19");
    // The new name "One" was not kept, so the card row is rolled back together with the resources.
    EXPECT_EQ(count("wexl_card", "card_id = 1 and card_name is null"), 1);
}

TEST_F(FailingResourceStatement, TheReconcilersDeletionLogsAndStops)
{
    // Called by itself, deleteResource keeps the error inside, whereas the card deletion and
    // update raise it. A caller cannot learn of the failure from an exception.
    EXPECT_NO_THROW(db_.deleteResource(11, 1));
    EXPECT_EQ(count("res_groups", "resource_id = 11"), 1) << "the statements after the failed one did not run";
    EXPECT_EQ(count("voter_res", "res_id = 11"), 1);
}

}  // namespace
