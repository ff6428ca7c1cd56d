-- Invitations reach someone who is already signed in: their app hears of a new invitation on their own
-- channel, and reading what is shared with them takes up their open invitations first, as a sign-in does.
-- Nothing of this tells the inviting owner whether the address has an account.

create or replace function public.shared_with_me()
returns table (root_id uuid, role text, owner_id uuid, owner_name text, owner_email text, title text, shared_at timestamptz)
language plpgsql volatile security definer set search_path = public, pg_temp as $$
declare v_uid uuid := auth.uid();
begin
  if v_uid is not null and exists (select 1 from auth.users u where u.id = v_uid and u.email_confirmed_at is not null) then
    perform private.accept_invites(v_uid);
  end if;
  return query
    select s.root_id, s.role, s.owner_id, private.display_name(s.owner_id), private.email_of(s.owner_id),
           coalesce(d.title, ''), s.created_at
      from public.shares s join public.documents d on d.id = s.root_id
     where s.user_id = v_uid and d.deleted_at is null and d.purged_at is null
     order by s.created_at, s.root_id;
end $$;

create function private.share_invites_after_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_user uuid;
begin
  for v_user in select u.id from auth.users u
                 where lower(u.email) = lower(new.email) and u.email_confirmed_at is not null and u.id <> new.owner_id loop
    perform private.ring('me:' || v_user, 'share', '{}');
  end loop;
  return null;
end $$;
create trigger share_invites_after_insert after insert on public.share_invites
  for each row execute function private.share_invites_after_insert();

revoke all on function public.shared_with_me() from public, anon;
grant execute on function public.shared_with_me() to authenticated, service_role;
grant execute on all functions in schema private to anon, authenticated, service_role;
