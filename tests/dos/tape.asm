; SPDX-License-Identifier: BSD-2-Clause
; Stand-in for the tape utility in the DOS shell test: appends its command
; tail and a line end to C:\TAPELOG.TXT and writes "ran" to standard output.
; Volume 13 is a tape that cannot be read: a command tail holding "V=13"
; and no digit after it ends with errorlevel 2. Volume 66 waits for a key
; (a tape to change), 77 takes some 1.5 s, and 55 removes C:\TAPE\TAPE.COM.
        org 100h
start:
        mov dx, logname
        mov ax, 3D01h           ; open for writing
        int 21h
        jnc opened
        mov ah, 3Ch             ; create
        xor cx, cx
        int 21h
        jc done
opened:
        mov bx, ax
        mov ax, 4202h           ; to the end of the file
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h
        xor ch, ch
        mov cl, [80h]           ; length of the command tail
        mov dx, 81h
        int 21h
        mov ah, 40h
        mov cx, 2
        mov dx, crlf
        int 21h
        mov ah, 3Eh
        int 21h
        mov ah, 40h             ; "ran" on standard output
        mov bx, 1
        mov cx, 5
        mov dx, ran
        int 21h
done:
        xor ch, ch
        mov cl, [80h]
        mov si, 81h
find:
        cmp cx, 4
        jb fine
        cmp word [si], 'V='
        jne next
        cmp cx, 4
        je whole
        mov al, [si+4]          ; a third digit: another volume
        cmp al, '0'
        jb whole
        cmp al, '9'
        jbe next
whole:
        mov ax, [si+2]
        cmp ax, '13'
        je bad
        cmp ax, '66'
        je waitkey
        cmp ax, '77'
        je pause
        cmp ax, '55'
        je vanish
        jmp fine
next:
        inc si
        dec cx
        jmp find
waitkey:                        ; a tape to change: waits for a key
        xor ah, ah
        int 16h
        jmp fine
pause:                          ; a slow tape: some 1.5 s of the BIOS clock
        push ds
        mov ax, 40h
        mov ds, ax
        mov bx, [6Ch]
        add bx, 27
ticks:
        cmp [6Ch], bx
        jb ticks
        pop ds
        jmp fine
vanish:                         ; the utility removed in mid-run
        mov dx, selfname
        mov ah, 41h
        int 21h
        jmp fine
bad:
        mov ax, 4C02h
        int 21h
fine:
        mov ax, 4C00h
        int 21h
logname db 'C:\TAPELOG.TXT', 0
crlf    db 13, 10
ran     db 'ran', 13, 10
selfname db 'C:\TAPE\TAPE.COM', 0
