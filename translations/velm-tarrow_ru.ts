<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>HistoryWindow</name>
    <message>
        <source>%1 MB</source>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Завершено</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Ошибка: %1</translation>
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
        <source>No NoConvert folder chosen.</source>
        <translation>Не выбрана папка NoConvert.</translation>
    </message>
    <message>
        <source>The NoConvert folder was not stored.</source>
        <translation>Папка NoConvert не сохранена.</translation>
    </message>
    <message>
        <source>The removable drive is faulty!</source>
        <translation>Съемный носитель неисправен!</translation>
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
        <source>Copy complete, the unit may be unplugged.</source>
        <translation>Копирование завершено, устройство можно отключить.</translation>
    </message>
    <message>
        <source>Done, the unit may be unplugged: </source>
        <translation>Готово, можно отключить: </translation>
    </message>
    <message>
        <source>Copy error: </source>
        <translation>Ошибка копирования: </translation>
    </message>
    <message>
        <source>The offload record was not written: </source>
        <translation>Запись о выгрузке не сохранена: </translation>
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
        <source>Quitting: the file in hand will be finished, then the program closes.</source>
        <translation>Выход: текущий файл будет докопирован, затем программа закроется.</translation>
    </message>
    <message>
        <source>%1 copied, %2 already present, %3 stored beside others</source>
        <translation>скопировано %1, были %2, рядом %3</translation>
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
    <name>TransferFigures</name>
    <message>
        <source>MB</source>
        <translation>МБ</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>КБ</translation>
    </message>
    <message>
        <source>%1 %2/s</source>
        <translation>%1 %2/с</translation>
    </message>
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
</context>
</TS>
