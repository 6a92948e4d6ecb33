; SPDX-License-Identifier: BSD-2-Clause
; RUNMARK.COM, the start mark of each request in a restore run's RUN.BAT:
; appends to C:\RUN.RES, in one write, "EXIT" with the exit code DOS
; reports for the program before it (in decimal: the tape call of the
; request before; a DOS that clears the code once read gives 0) and its
; command tail (" K TOKEN"), then "MARK" and the tail again, each line
; ended by CR LF; then exits with errorlevel 1, so that a tape call that
; cannot run leaves 1 behind, never the 0 of the request before.
; voltriev-run writes these bytes into C:\ before each run; the test suite
; assembles this file and compares.
        org 100h
start:
        cld
        mov ah, 4Dh             ; the exit code of the program before
        int 21h
        mov di, line + 4        ; after "EXIT"
        xor ah, ah
        mov bl, 100
        div bl                  ; hundreds in al, the rest in ah
        mov bh, ah
        mov dl, al              ; nonzero once a digit is written
        or al, al
        jz tens
        add al, '0'
        stosb
tens:
        mov al, bh
        xor ah, ah
        mov bl, 10
        div bl                  ; tens in al, ones in ah
        or dl, al
        jz ones
        add al, '0'
        stosb
ones:
        mov al, ah
        add al, '0'
        stosb
        call tail
        mov ax, 'MA'            ; then "MARK" and the tail again
        stosw
        mov ax, 'RK'
        stosw
        call tail
        mov dx, resname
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
        mov ah, 40h             ; both lines in one write
        mov cx, di
        sub cx, line
        mov dx, line
        int 21h
        mov ah, 3Eh
        int 21h
done:
        mov ax, 4C01h
        int 21h
tail:                           ; the command tail, its blank first, and CR LF
        mov si, 81h
        xor ch, ch
        mov cl, [80h]
        rep movsb
        mov ax, 0A0Dh
        stosw
        ret
resname db 'C:\RUN.RES', 0
line    db 'EXIT'               ; the lines follow, past the end
