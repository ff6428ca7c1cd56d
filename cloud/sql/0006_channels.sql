-- Who may join which private broadcast channel. The realtime service checks a join by reading
-- realtime.messages for the channel's topic under the caller's role.

create function private.may_join_channel(p_topic text) returns boolean
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := auth.uid();
  v_id uuid;
begin
  if v_uid is null or p_topic is null then return false; end if;
  if p_topic in ('flags', 'releases') then return true; end if;
  v_id := private.as_uuid(substr(p_topic, strpos(p_topic, ':') + 1));
  if v_id is null then return false; end if;
  if p_topic like 'me:%' then return v_id = v_uid; end if;
  -- a guest never hears a whole workspace
  if p_topic like 'ws:%' then
    return exists (select 1 from public.workspaces where id = v_id and owner_id = v_uid);
  end if;
  if p_topic like 'share:%' then
    return exists (select 1 from public.documents d where d.id = v_id and d.owner_id = v_uid and d.purged_at is null)
        or exists (select 1 from public.shares s join public.documents d on d.id = s.root_id
                    where s.root_id = v_id and s.user_id = v_uid and d.deleted_at is null and d.purged_at is null);
  end if;
  return false;
end $$;

create policy nuvel_channels_join on realtime.messages for select to authenticated
  using (realtime.messages.extension = 'broadcast' and private.may_join_channel(realtime.topic()));

grant execute on all functions in schema private to anon, authenticated, service_role;
