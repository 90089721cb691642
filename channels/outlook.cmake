# The Outlook mail channel: the mail buffer, the mail record and its files, the controller.
list(APPEND CG_CONTROLLER_SOURCES MailRecord.cpp MailRequest.cpp MailTempFiles.cpp OutlookExchange.cpp)
list(APPEND CG_CONTROLLER_LIBS cg_mailintake cg_archive cg_ledger)
