<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>HistoryWindow</name>
    <message>
        <source>Complete</source>
        <translation>Завершено</translation>
    </message>
    <message>
        <source>Unfinished: the program ended first</source>
        <translation>Не завершено: программа закрылась раньше</translation>
    </message>
    <message>
        <source>Cut short</source>
        <translation>Прервано</translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation> и ещё %1</translation>
    </message>
    <message>
        <source>Offload history</source>
        <translation>Журнал выгрузок</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Начало</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Накопитель</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Present</source>
        <translation>Уже были</translation>
    </message>
    <message>
        <source>Beside</source>
        <translation>Рядом</translation>
    </message>
    <message>
        <source>Unreadable</source>
        <translation>Не прочитано</translation>
    </message>
    <message>
        <source>Bytes copied</source>
        <translation>Объём скопированного</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Открыть папку</translation>
    </message>
    <message>
        <source>Open record</source>
        <translation>Открыть запись</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверить</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Проверка…</translation>
    </message>
    <message>
        <source>Checking %1 of %2: %3</source>
        <translation>Проверка %1 из %2: %3</translation>
    </message>
    <message>
        <source>The SHA-256 list cannot be read: %1</source>
        <translation>Не удалось прочитать список SHA-256: %1</translation>
    </message>
    <message>
        <source>Check stopped after %1 of %2 files.</source>
        <translation>Проверка остановлена после %1 из %2 файлов.</translation>
    </message>
    <message>
        <source>All %1 files are in NoConvert and unchanged.</source>
        <translation>Все файлы (%1) на месте в NoConvert и не изменились.</translation>
    </message>
    <message>
        <source>Missing (%1): %2</source>
        <translation>Отсутствуют (%1): %2</translation>
    </message>
    <message>
        <source>Changed (%1): %2</source>
        <translation>Изменены (%1): %2</translation>
    </message>
    <message>
        <source>Unreadable (%1): %2</source>
        <translation>Не читаются (%1): %2</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 мин %2 с</translation>
    </message>
    <message>
        <source>Stopped before the end</source>
        <translation>Остановлено до конца</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Error, as the record says: %1</source>
        <translation>Ошибка; в записи сказано: %1</translation>
    </message>
    <message>
        <source>NoConvert</source>
        <translation>NoConvert</translation>
    </message>
    <message>
        <source>No program opens folders and files on this desktop (install xdg-utils): %1</source>
        <translation>На этом рабочем столе нет программы, открывающей папки и файлы (установите xdg-utils): %1</translation>
    </message>
    <message>
        <source>The NoConvert folder of this offload does not exist (a disk not mounted?): %1</source>
        <translation>Папки NoConvert этой выгрузки нет (диск не подключён?): %1</translation>
    </message>
    <message>
        <source>This offload has no SHA-256 list: there is nothing to check against.</source>
        <translation>У этой выгрузки нет списка SHA-256: проверять не с чем.</translation>
    </message>
    <message>
        <source>The SHA-256 list of this offload names no file: there is nothing to check.</source>
        <translation>В списке SHA-256 этой выгрузки нет файлов: проверять нечего.</translation>
    </message>
    <message>
        <source>The offload catalog cannot be read (%1): the history shows the text records.</source>
        <translation>Каталог выгрузок не читается (%1): журнал показан по текстовым записям.</translation>
    </message>
    <message>
        <source>The offload catalog cannot be read (%1): nothing was checked.</source>
        <translation>Каталог выгрузок не читается (%1): ничего не проверено.</translation>
    </message>
    <message>
        <source>Verified</source>
        <translation>Проверено</translation>
    </message>
    <message>
        <source>Waiting: %1 of %2 files verified</source>
        <translation>Ожидает: проверено %1 из %2 файлов</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Сбой: %1</translation>
    </message>
    <message>
        <source>%1 (%2 of %3 files verified). The storage said: %4</source>
        <translation>%1 (проверено %2 из %3 файлов). Ответ хранилища: %4</translation>
    </message>
    <message>
        <source>Replicas</source>
        <translation>Копии в хранилище</translation>
    </message>
    <message>
        <source>The replica queue cannot be read (%1): the replicas&apos; states are not shown.</source>
        <translation>Очередь копий в хранилище не читается (%1): их состояние не показано.</translation>
    </message>
    <message>
        <source>Waiting: the record</source>
        <translation>Ожидает: запись выгрузки</translation>
    </message>
    <message>
        <source>Reading the offload history…</source>
        <translation>Читается журнал выгрузок…</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Path to NoConvert</source>
        <translation>Путь к NoConvert</translation>
    </message>
    <message>
        <source>Not set</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>No unit</source>
        <translation>Нет устройства</translation>
    </message>
    <message>
        <source>Choose the NoConvert folder (by default it is in the Zendra folder)</source>
        <translation>Выбрать папку NoConvert (по-умолчанию находится в папке Zendra)</translation>
    </message>
    <message>
        <source>The NoConvert folder was not stored.</source>
        <translation>Папка NoConvert не сохранена.</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Показать</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Quitting: the copy stops at once; the file in hand is copied again next time.</source>
        <translation>Выход: копирование останавливается сразу; текущий файл будет скопирован в следующий раз.</translation>
    </message>
    <message>
        <source>Device error</source>
        <translation>Ошибка устройства</translation>
    </message>
    <message>
        <source>A device error occurred! Switch the program off and on.</source>
        <translation>Произошла ошибка устройства! Выключите и включите программу.</translation>
    </message>
    <message>
        <source>The application is placed in the tray</source>
        <translation>Приложение помещено в трей</translation>
    </message>
    <message>
        <source>Offload history</source>
        <translation>Журнал выгрузок</translation>
    </message>
    <message>
        <source>Open NoConvert</source>
        <translation>Открыть NoConvert</translation>
    </message>
    <message>
        <source>Start at log-in</source>
        <translation>Запускать при входе в систему</translation>
    </message>
    <message>
        <source>Start at log-in could not be changed.</source>
        <translation>Не удалось изменить запуск при входе в систему.</translation>
    </message>
    <message>
        <source>Unmount the drive after copying</source>
        <translation>Отключать носитель после копирования</translation>
    </message>
    <message>
        <source>No program opens folders on this desktop (install xdg-utils): %1</source>
        <translation>На этом рабочем столе нет программы, открывающей папки (установите xdg-utils): %1</translation>
    </message>
    <message>
        <source>conf.xml cannot be written in %1</source>
        <translation>не удалось записать conf.xml в %1</translation>
    </message>
    <message>
        <source>the folder cannot be created: %1</source>
        <translation>не удалось создать папку: %1</translation>
    </message>
</context>
<context>
    <name>NoConvertFolderDialog</name>
    <message>
        <source>The folder must be named NoConvert.</source>
        <translation>Папка должна называться NoConvert.</translation>
    </message>
    <message>
        <source>The folder cannot be created: %1</source>
        <translation>Не удалось создать папку: %1</translation>
    </message>
    <message>
        <source>The folder %1 does not exist, so NoConvert cannot be created in it. Is its disk connected?</source>
        <translation>Папки %1 нет, поэтому NoConvert в ней не создать. Подключён ли её диск?</translation>
    </message>
</context>
<context>
    <name>StatusText</name>
    <message>
        <source>no space left on the disk of NoConvert</source>
        <translation>на диске NoConvert нет места</translation>
    </message>
    <message>
        <source>no permission to write into NoConvert</source>
        <translation>нет прав на запись в NoConvert</translation>
    </message>
    <message>
        <source>the disk of NoConvert is read-only</source>
        <translation>диск NoConvert доступен только для чтения</translation>
    </message>
    <message>
        <source>an input/output error (a failing disk?)</source>
        <translation>ошибка ввода-вывода (диск неисправен?)</translation>
    </message>
    <message>
        <source>a system error</source>
        <translation>системная ошибка</translation>
    </message>
    <message>
        <source>The removable drive is faulty!</source>
        <translation>Съемный носитель неисправен!</translation>
    </message>
    <message>
        <source>the drive has no partition</source>
        <translation>на носителе нет ни одного раздела</translation>
    </message>
    <message>
        <source>found %1, not ext3/ext4</source>
        <translation>найден раздел %1, а нужен ext3/ext4</translation>
    </message>
    <message>
        <source>the system did not allow mounting the drive</source>
        <translation>система не разрешила подключить носитель</translation>
    </message>
    <message>
        <source>the drive is busy and cannot be mounted</source>
        <translation>носитель занят, подключить его нельзя</translation>
    </message>
    <message>
        <source>UDisks2 is missing or does not answer</source>
        <translation>служба UDisks2 не установлена или не отвечает</translation>
    </message>
    <message>
        <source>the drive could not be mounted</source>
        <translation>носитель не удалось подключить</translation>
    </message>
    <message>
        <source>The unit&apos;s drive needs an ext3 or ext4 partition; check it with lsblk -f.</source>
        <translation>Носителю устройства нужен раздел ext3 или ext4; проверьте его командой lsblk -f.</translation>
    </message>
    <message>
        <source>Install the program&apos;s package (its polkit rule) or mount the drive yourself, then plug the unit in again.</source>
        <translation>Установите пакет программы (в нём правило polkit) или подключите носитель сами, затем подключите устройство заново.</translation>
    </message>
    <message>
        <source>Close what uses the drive, then plug the unit in again.</source>
        <translation>Закройте то, что использует носитель, и подключите устройство заново.</translation>
    </message>
    <message>
        <source>Install udisks2 or mount the drive yourself, then plug the unit in again.</source>
        <translation>Установите udisks2 или подключите носитель сами, затем подключите устройство заново.</translation>
    </message>
    <message>
        <source>Mount the drive yourself, then plug the unit in again.</source>
        <translation>Подключите носитель сами, затем подключите устройство заново.</translation>
    </message>
    <message>
        <source>System message: %1</source>
        <translation>Сообщение системы: %1</translation>
    </message>
    <message>
        <source>no NoConvert folder is chosen</source>
        <translation>папка NoConvert не выбрана</translation>
    </message>
    <message>
        <source>the NoConvert folder does not exist (a disk not mounted?): %1</source>
        <translation>папки NoConvert нет (диск не подключён?): %1</translation>
    </message>
    <message>
        <source>another copy into this NoConvert is running</source>
        <translation>в эту папку NoConvert уже идёт другое копирование</translation>
    </message>
    <message>
        <source>NoConvert has %1 free, the drive needs %2; nothing was copied</source>
        <translation>в NoConvert свободно %1, а нужно %2; ничего не скопировано</translation>
    </message>
    <message>
        <source>NoConvert is full: %2 free, %3 needed for %1</source>
        <translation>NoConvert заполнена: свободно %2, нужно %3 для %1</translation>
    </message>
    <message>
        <source>the NoConvert folder was moved or removed during the copy</source>
        <translation>папку NoConvert переместили или удалили во время копирования</translation>
    </message>
    <message>
        <source>a folder of NoConvert was moved during the copy: %1</source>
        <translation>папку в NoConvert переместили во время копирования: %1</translation>
    </message>
    <message>
        <source>no free name in NoConvert for %1</source>
        <translation>в NoConvert нет свободного имени для %1</translation>
    </message>
    <message>
        <source>the copy differs from the drive when read back: %1</source>
        <translation>копия при проверке не совпала с носителем: %1</translation>
    </message>
    <message>
        <source>writing to the disk of NoConvert failed</source>
        <translation>запись на диск NoConvert не удалась</translation>
    </message>
    <message>
        <source>the drive holds more than %1 entries (looping links?)</source>
        <translation>на носителе больше %1 записей (ссылки по кругу?)</translation>
    </message>
    <message>
        <source>the drive was unmounted or replaced</source>
        <translation>носитель отключили или заменили</translation>
    </message>
    <message>
        <source>the drive is gone</source>
        <translation>носитель пропал</translation>
    </message>
    <message>
        <source>files of the drive changed during the copy: %1</source>
        <translation>файлы на носителе менялись во время копирования: %1</translation>
    </message>
    <message>
        <source>another mount covers the drive&apos;s folder</source>
        <translation>папку носителя закрыло другое подключение</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) vanished from the drive: %1</source>
        <translation>
            <numerusform>%n файл пропал с носителя: %1</numerusform>
            <numerusform>%n файла пропали с носителя: %1</numerusform>
            <numerusform>%n файлов пропали с носителя: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>see the details in the tool tip</source>
        <translation>подробности — во всплывающей подсказке</translation>
    </message>
    <message>
        <source>Details: %1</source>
        <translation>Подробности: %1</translation>
    </message>
    <message>
        <source>Copy complete, the unit may be unplugged.</source>
        <translation>Копирование завершено, устройство можно отключить.</translation>
    </message>
    <message>
        <source>Done, the unit may be unplugged: </source>
        <translation>Готово, можно отключить: </translation>
    </message>
    <message>
        <source>copied %1, already there %2, saved beside %3</source>
        <translation>скопировано %1, уже были %2, сохранено рядом %3</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be read</source>
        <translation>
            <numerusform>%n файл не удалось прочитать</numerusform>
            <numerusform>%n файла не удалось прочитать</numerusform>
            <numerusform>%n файлов не удалось прочитать</numerusform>
        </translation>
    </message>
    <message>
        <source>NoConvert cannot hold the name %1; that file was not copied</source>
        <translation>NoConvert не может хранить имя %1; этот файл не скопирован</translation>
    </message>
    <message>
        <source>The offload record was not written</source>
        <translation>Запись о выгрузке не сохранена</translation>
    </message>
    <message>
        <source>The drive was mounted read-only.</source>
        <translation>Носитель подключён только для чтения.</translation>
    </message>
    <message>
        <source>The drive&apos;s journal was replayed when it was mounted; its files are as the unit left them.</source>
        <translation>При подключении носителя был воспроизведён его журнал; файлы такие, какими их оставило устройство.</translation>
    </message>
    <message>
        <source>The drive is unmounted and may be removed.</source>
        <translation>Носитель отключён, его можно извлечь.</translation>
    </message>
    <message>
        <source>The drive could not be unmounted; the unit stays green.</source>
        <translation>Носитель не удалось отключить; устройство остаётся зелёным.</translation>
    </message>
    <message>
        <source>The drive could not be mounted: %1</source>
        <translation>Носитель не удалось подключить: %1</translation>
    </message>
    <message>
        <source>Copy error: </source>
        <translation>Ошибка копирования: </translation>
    </message>
    <message>
        <source>Checking: </source>
        <translation>Проверка: </translation>
    </message>
    <message>
        <source>Finishing: </source>
        <translation>Завершение: </translation>
    </message>
    <message>
        <source>Finishing…</source>
        <translation>Завершение…</translation>
    </message>
    <message>
        <source>No unit</source>
        <translation>Нет устройства</translation>
    </message>
    <message>
        <source>No NoConvert folder chosen.</source>
        <translation>Не выбрана папка NoConvert.</translation>
    </message>
    <message>
        <source>the drive is mounted without its journal, which may hold the newest files; unmount it and plug the unit in again</source>
        <translation>носитель подключён без журнала, в котором могут быть новейшие файлы; отключите его и подключите устройство снова</translation>
    </message>
    <message>
        <source>stopped while copying %1; it is copied again at the next insertion</source>
        <translation>остановлено во время копирования %1; файл будет скопирован при следующем подключении</translation>
    </message>
    <message>
        <source>The drive is mounted without its journal: the newest files may be missing. Unmount it and plug the unit in again.</source>
        <translation>Носитель подключён без журнала: новейших файлов может не быть. Отключите его и подключите устройство снова.</translation>
    </message>
    <message>
        <source>Copy in storage: </source>
        <translation>Копия в хранилище: </translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>the storage does not answer; trying again</source>
        <translation>хранилище не отвечает; повтор позже</translation>
    </message>
    <message>
        <source>the storage refused the credentials</source>
        <translation>хранилище отклонило учётные данные</translation>
    </message>
    <message>
        <source>the storage is full or over its quota</source>
        <translation>хранилище заполнено или превышена квота</translation>
    </message>
    <message>
        <source>the storage has no such bucket</source>
        <translation>в хранилище нет такой корзины (bucket)</translation>
    </message>
    <message>
        <source>the storage is not configured in rclone</source>
        <translation>хранилище не настроено в rclone</translation>
    </message>
    <message>
        <source>the replica queue cannot be opened: the unit does not turn green</source>
        <translation>очередь копий не открывается: зелёный не загорится</translation>
    </message>
    <message>
        <source>the stored copy differs from the drive; storing it again</source>
        <translation>копия в хранилище отличается от носителя; сохраняется заново</translation>
    </message>
    <message>
        <source>the storage is refused: its connection string gives a credential; set it up in rclone&apos;s config</source>
        <translation>хранилище не принято: в строке подключения указаны учётные данные; настройте его в конфигурации rclone</translation>
    </message>
    <message>
        <source>the mirror is refused: it is the NoConvert folder itself</source>
        <translation>зеркало не принято: это сама папка NoConvert</translation>
    </message>
    <message>
        <source>the mirror is refused: it lies inside the NoConvert folder</source>
        <translation>зеркало не принято: оно лежит внутри папки NoConvert</translation>
    </message>
    <message>
        <source>the mirror is refused: it holds the NoConvert folder</source>
        <translation>зеркало не принято: папка NoConvert лежит внутри него</translation>
    </message>
    <message>
        <source>the copy to the storage failed; trying again</source>
        <translation>копирование в хранилище не удалось; повтор позже</translation>
    </message>
    <message>
        <source>Storage: %1</source>
        <translation>Хранилище: %1</translation>
    </message>
    <message>
        <source>Green after the local copy</source>
        <translation>Зелёный после локальной копии</translation>
    </message>
</context>
<context>
    <name>TransferFigures</name>
    <message>
        <source>~%1 s</source>
        <translation>~%1 с</translation>
    </message>
    <message>
        <source>~%1 min</source>
        <translation>~%1 мин</translation>
    </message>
    <message>
        <source>~%1 h %2 min</source>
        <translation>~%1 ч %2 мин</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 из %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/с</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>The previous start of Velm Tarrow is ending: it is finishing the file in hand. The program opens once it has.</source>
        <translation>Предыдущий запуск Velm Tarrow завершает работу: он дописывает текущий файл. Программа откроется, когда он закончит.</translation>
    </message>
</context>
</TS>
